#include "api/library_entry.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "base/guarded.h"
#include "base/log.h"
#include "base/singleton.h"
#include "platform/system.h"

namespace zrp2p {
namespace {

std::atomic<void*> g_pPin = nullptr;

void OnLoad() {
  publiclib::RunGuarded("the load", [] {
    platform::DebugOutput("load hlsmesh.dll");
    OpenLogFile();
  });
}

// A pinned library gets here only because the process exits. Its threads may be anywhere, so nothing is touched.
void OnUnload() {
  if (g_pPin || AreOtherThreadsKilled()) return;
  publiclib::RunGuarded("the unload", [] {
    platform::DebugOutput("unload hlsmesh.dll");
    CloseLogFile();
    publiclib::DestroySingletons();
  });
}

#ifdef _WIN32

using ShutdownQuery = BOOLEAN(NTAPI*)();
ShutdownQuery g_isShuttingDown = nullptr;

void* AddReference() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<const char*>(&g_pPin), &module);
  return module;
}

void DropReference(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool IsShuttingDown() { return g_isShuttingDown && g_isShuttingDown(); }

#else

void* AddReference() {
  Dl_info info;
  return dladdr(&g_pPin, &info) ? dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD) : nullptr;
}

void DropReference(void* module) { dlclose(module); }

// Here the threads run on until the very end.
bool IsShuttingDown() { return false; }

[[gnu::constructor]] void Attach() { OnLoad(); }
[[gnu::destructor]] void Detach() { OnUnload(); }

#endif

}  // namespace

void PinModule() {
  if (!g_pPin) g_pPin = AddReference();
}

void UnpinModule() {
  if (void* module = g_pPin.exchange(nullptr)) DropReference(module);
}

bool AreOtherThreadsKilled() { return IsShuttingDown(); }

}  // namespace zrp2p

#ifdef _WIN32
namespace __gnu_cxx {
// Frees the C++ run time's reserve for exceptions. The DLL has a run time of its own, which never does so itself.
void __freeres();
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void* processExits) {
  if (reason == DLL_PROCESS_ATTACH) {
    // No import library has this function.
    const FARPROC query = GetProcAddress(GetModuleHandleA("ntdll.dll"), "RtlDllShutdownInProgress");
    zrp2p::g_isShuttingDown = reinterpret_cast<zrp2p::ShutdownQuery>(reinterpret_cast<void (*)()>(query));
    zrp2p::OnLoad();
  } else if (reason == DLL_PROCESS_DETACH && !processExits) {
    zrp2p::OnUnload();
    __gnu_cxx::__freeres();
  }
  return TRUE;
}
#endif
