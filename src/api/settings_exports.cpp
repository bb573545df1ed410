// Start-up, shut-down, settings, the log and the host's state.
#include <optional>

#include "api/export.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"

using namespace zrp2p;

namespace {

constexpr std::string_view kStoreFolder = "hls";

// Creates the directory and returns it without its closing separator; nothing when it cannot be a setting.
std::optional<std::string> PreproecessDir(std::string dir, size_t maxLength) {
  if (dir.empty()) return std::nullopt;
  if (dir.back() == '/' || dir.back() == '\\') dir.pop_back();
  if (dir.size() > maxLength) {
    LOG_ERROR("directory is longer than %zu characters: %s", maxLength, dir.c_str());
    return std::nullopt;
  }
  if (CreateDirectoryRecursive(dir)) {
    LOG_INFO("dir %s is exist", dir.c_str());
  } else {
    LOG_ERROR("create directory %s failed !!!", dir.c_str());
  }
  return dir;
}

int64_t MemoryBudgetMB(int32_t cacheMode) {
  switch (cacheMode) {
    case 1: return GlobalConfig::MaxUseMemoryMB() / 2;
    case 2: return 30;
    case 3: return 5;
    default: return GlobalConfig::MaxUseMemoryMB();
  }
}

void SetUserData(std::string_view key, const std::string& value) {
  constexpr size_t kMaxDirLength = GlobalInfo::String::kMaxLength;
  if (key.starts_with("cache_dir")) {
    if (const auto dir = PreproecessDir(value, kMaxDirLength)) GlobalInfo::CacheDir.Set(*dir);
  } else if (key.starts_with("data_dir")) {
    if (const auto dir = PreproecessDir(value, kMaxDirLength)) GlobalInfo::DataDir.Set(*dir);
  } else if (key.starts_with("video_dir")) {
    if (const auto dir = PreproecessDir(value, kMaxDirLength - kStoreFolder.size() - 1)) {
      Library::Instance().SetVideoDir(AppendBackslash(*dir).append(kStoreFolder));
    }
  } else if (key.starts_with("cache_mode")) {
    GlobalInfo::MemoryBudget.Set(MemoryBudgetMB(ToInt32(value)) * kMiB);
  } else {
    GlobalInfo::SetUserData(key, value);
  }
}

void SetAppState(int32_t state) {
  const bool isState = state == ZRP2P_EVENT_APP_FOREGROUND || state == ZRP2P_EVENT_APP_BACKGROUND;
  if (!isState || state == GlobalInfo::AppState()) return;
  LOG_INFO("%s", state == ZRP2P_EVENT_APP_FOREGROUND ? "App Back To Front" : "App Front To Back");
  GlobalInfo::AppState.Set(state);
}

void PushEvent(int32_t event) {
  switch (event) {
    case ZRP2P_EVENT_APP_BACKGROUND:
    case ZRP2P_EVENT_APP_FOREGROUND: return SetAppState(event);
    case ZRP2P_EVENT_NETWORK_NONE:
    case ZRP2P_EVENT_NETWORK_OTHER:
    case ZRP2P_EVENT_NETWORK_UNMETERED:
    case ZRP2P_EVENT_NETWORK_METERED: return GlobalInfo::NetworkState.Set(event);
    case ZRP2P_EVENT_METERED_DOWNLOAD_PAUSE:
    case ZRP2P_EVENT_METERED_DOWNLOAD_RESUME: return GlobalInfo::MobileDownloadState.Set(event);
    case ZRP2P_EVENT_SCREEN_ON:
    case ZRP2P_EVENT_SCREEN_OFF:
      LOG_INFO("App Screen %s", event == ZRP2P_EVENT_SCREEN_ON ? "On" : "Off");
      return GlobalInfo::ScreenState.Set(event);
    case ZRP2P_EVENT_PROCESS_MODE_2: GlobalInfo::ProcessMode.Set(2); return SetAppState(ZRP2P_EVENT_APP_BACKGROUND);
    case ZRP2P_EVENT_PROCESS_MODE_1: return GlobalInfo::ProcessMode.Set(1);
    case ZRP2P_EVENT_PROCESS_MODE_0: return GlobalInfo::ProcessMode.Set(0);
    default: return;
  }
}

}  // namespace

int32_t ZRP2P_CALL ZRP2P_Init(const char* appInfoJson) {
  return Export(kNothing, false, [&] { return Library::Instance().Init(appInfoJson); });
}

void ZRP2P_CALL ZRP2P_Uninit() {
  Export(kNothing, [] { Library::Instance().Uninit(); });
}

const char* ZRP2P_CALL ZRP2P_GetVersion() { return kVersion; }

int32_t ZRP2P_CALL ZRP2P_GetVersionNum() { return kVersionNum; }

void ZRP2P_CALL ZRP2P_SetConfig(int32_t configType, const char* json) {
  if (configType == ZRP2P_CONFIG_SETTINGS && json) Export(kNothing, [&] { GlobalConfig::SetJsonConfig(json); });
}

void ZRP2P_CALL ZRP2P_SetServerConfig(const char* json) {
  if (json) Export(kNothing, [&] { GlobalInfo::SetServerConfig(json); });
}

void ZRP2P_CALL ZRP2P_SetUserData(const char* key, const char* value) {
  if (IsEmpty(key) || !value) return;
  Export(kNothing, [&] {
    LOG_INFO("key: %s, value: %s", key, std::string_view(key).starts_with("app_private_key") ? "***" : value);
    SetUserData(key, value);
  });
}

void ZRP2P_CALL ZRP2P_ClearUserData() {}

void ZRP2P_CALL ZRP2P_SetCallbackFunc(ZRP2P_Callback callback, uintptr_t userData) {
  Export(kLock, [&] { GlobalInfo::Callback.Set({{callback, userData}}); });
}

int32_t ZRP2P_CALL ZRP2P_SetLogFunc(void (*)()) { return 0; }

void ZRP2P_CALL ZRP2P_Log(uint32_t level, const char* tag, const char* text) {
  if (text) Export(kNothing, [&] { WriteLog(static_cast<int32_t>(level), OrEmpty(tag), "%s", text); });
}

void ZRP2P_CALL ZRP2P_PushEvent(int32_t event) {
  Export(kInit, [&] {
    LOG_INFO("event: %d", event);
    PushEvent(event);
  });
}

void ZRP2P_CALL ZRP2P_SetAppState(int32_t state) {
  Export(kInit, [&] { SetAppState(state); });
}

void ZRP2P_CALL ZRP2P_SetStorageDevicesInfo(const char* json) {
  Export(kLock, [&] { GlobalInfo::SetStorageDevices(OrEmpty(json)); });
}

int32_t ZRP2P_CALL ZRP2P_SetAdvRemainTime(int32_t seconds) {
  SharedState::AdvRemainTime.Set(std::max(seconds, 0));
  return seconds;
}

void ZRP2P_CALL ZRP2P_SetHasDependencyTask(uint8_t hasTask) {
  Export(kInit, [&] { GlobalInfo::HasDependencyTask.Set(hasTask != 0); });
}
