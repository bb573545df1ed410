#include "api/loaded_library.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <filesystem>
#endif

#include "base/paths.h"
#include "base/strings.h"

namespace test {

std::vector<std::string> PublishedNames() {
  constexpr char kNames[] =
      "ZRP2P_Init ZRP2P_Uninit ZRP2P_GetVersion ZRP2P_GetVersionNum ZRP2P_SetConfig _ZRP2P_SetServerConfig@4 "
      "ZRP2P_SetUserData _ZRP2P_SetLogFunc@4 ZRP2P_SetCallbackFunc _ZRP2P_ClearUserData@0 ZRP2P_NewTask "
      "ZRP2P_NewTaskByUrl ZRP2P_NewTaskByVinfo _ZRP2P_StartPlayByVid@32 _ZRP2P_SetVInfoXml@12 ZRP2P_StartTask "
      "ZRP2P_StopTask ZRP2P_DelTask _ZRP2P_DelAllTask@0 ZRP2P_SetPlayTime ZRP2P_SetTaskUrl ZRP2P_SetTaskGUID "
      "ZRP2P_SetIsCharge _ZRP2P_SetTaskStorageMode@8 _ZRP2P_SetTaskCallback@12 _ZRP2P_SetGlobalErrorCode@8 "
      "_ZRP2P_GetGlobalErrorCode@4 _ZRP2P_CloseRequest@8 _ZRP2P_ReleaseTaskMemory@4 _ZRP2P_ReleaseAllTaskMemory@0 "
      "ZRP2P_ClearChargeVideoInfo _ZRP2P_ClearM3u8@4 _ZRP2P_SetRemainTime@8 _ZRP2P_SetAdvRemainTime@4 "
      "_ZRP2P_SetHasDependencyTask@4 _ZRP2P_GetM3U8@12 _ZRP2P_GetTsSize@8 _ZRP2P_ReadTsData@20 ZRP2P_GetMediaData "
      "_ZRP2P_GetTaskVinfo@16 _ZRP2P_GetCurrentPlayCDNURL@8 ZRP2P_GetLoopID ZRP2P_GetTaskInfo "
      "_ZRP2P_GetTaskInfoEx@16 ZRP2P_GetTaskType _ZRP2P_GetDownloadSpeed@8 _ZRP2P_GetTotalTime@4 "
      "_ZRP2P_GetCurrentBufferTime@4 _ZRP2P_GetCurrentBufferSize@4 _ZRP2P_GetOfflineM3U8Path@16 "
      "_ZRP2P_RemoveOfflineCache@12 ZRP2P_DeleteOfflineCache _ZRP2P_PushEvent@4 ZRP2P_SetAppState "
      "ZRP2P_SetPlayerState _ZRP2P_SetStorageDevicesInfo@4 SendUdpData SetUdpRecvCallback QuerySeed "
      "SetQuerySeedCallback RelayPunchReq SetRelayReqCallback SetRelayRspCallback TestPunchType _GetNATType@0 "
      "GetUdpIPAndPort _GetPeerServerUin@0 ReportFileID ZRP2P_Log ";
  return zrp2p::SplitString(kNames, " ");
}

std::string PlainName(const std::string& published) {
  return published.starts_with('_') ? published.substr(1, published.find('@') - 1) : published;
}

#ifdef _WIN32

std::string BuildPath(const std::string& name) {
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, sizeof(program));
  return JoinPath(zrp2p::GetParentPath(program), name);
}

LoadedLibrary::LoadedLibrary() : m_handle(LoadLibraryA("hlsmesh.dll")) {
  if (!m_handle) throw std::runtime_error(Format("LoadLibrary: error %lu", GetLastError()));
}

LoadedLibrary::~LoadedLibrary() { FreeLibrary(static_cast<HMODULE>(m_handle)); }

bool LoadedLibrary::IsInMemory() { return GetModuleHandleA("hlsmesh.dll") != nullptr; }

void* LoadedLibrary::Function(const std::string& name) const {
  static const std::vector<std::string> kPublished = PublishedNames();
  const auto own = std::ranges::find(kPublished, name, PlainName);
  const std::string& symbol = own == kPublished.end() ? name : *own;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), symbol.c_str()));
}

#else

std::string BuildPath(const std::string& name) {
  return std::filesystem::read_symlink("/proc/self/exe").replace_filename(name);
}

LoadedLibrary::LoadedLibrary() {
  setenv("XDG_DATA_HOME", AppDataDir().c_str(), 1);
  m_handle = dlopen(BuildPath("libhlsmesh.so").c_str(), RTLD_NOW);
  if (!m_handle) throw std::runtime_error(dlerror());
}

LoadedLibrary::~LoadedLibrary() { dlclose(m_handle); }

bool LoadedLibrary::IsInMemory() {
  void* handle = dlopen(BuildPath("libhlsmesh.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  return handle && dlclose(handle) == 0;
}

void* LoadedLibrary::Function(const std::string& name) const { return dlsym(m_handle, name.c_str()); }

#endif

}  // namespace test
