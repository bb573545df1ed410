#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_callback.h"
#include "config/values.h"

namespace zrp2p {

inline constexpr int64_t kMiB = 1 << 20;
inline constexpr int32_t kDesktopPlatform = 10204;

struct StorageDeviceInfo {
  std::string kind;
  std::string path;
  int64_t totalSize = 0;  // MiB
  int64_t availableSize = 0;
  int32_t removable = 0;
};

// What the host has told the library about itself, and the policy that follows from it. Safe on any thread.
struct GlobalInfo {
  using String = Text<1023>;

  static inline constinit Value<int32_t> PlatformId{kDesktopPlatform};
  static inline constinit String AppVersion{"unknown"};
  static inline constinit Value<int32_t> AppVersionCode{0};
  static inline constinit String OSVersion{"unknown"};
  static inline constinit String Guid{"unknown"};
  static inline constinit String YBOpenID{"unknown"};
  static inline constinit String ZVAccount{"0"};
  static inline constinit Value<int32_t> ZVMember{0};
  static inline constinit String DeviceModel{"unkonwn"};
  static inline constinit String DeviceId{"unknown"};
  static inline constinit String Mac{"unknown"};
  static inline constinit String AppKey{"unknown"};
  static inline constinit String OnlineSourceTag{"v5000"};
  static inline constinit String OfflineSourceTag{"v5020"};
  static inline constinit String CarrierCode{""};
  static inline constinit Value<int32_t> NetworkType{1};
  static inline constinit Value<int32_t> PlayerType{0};
  static inline constinit Value<int32_t> UploadLimitKB{-1};  // per second; negative for none

  // The last event of each kind that the host pushed.
  static inline constinit Value<int32_t> NetworkState{ZRP2P_EVENT_NETWORK_UNMETERED};
  static inline constinit Value<int32_t> MobileDownloadState{ZRP2P_EVENT_METERED_DOWNLOAD_RESUME};
  static inline constinit Value<int32_t> AppState{ZRP2P_EVENT_APP_FOREGROUND};
  static inline constinit Value<int32_t> ScreenState{ZRP2P_EVENT_SCREEN_ON};
  static inline constinit Value<int32_t> ProcessMode{0};
  static inline constinit Value<bool> HasDependencyTask{false};

  static inline constinit String CacheDir{""};
  static inline constinit String DataDir{""};
  static inline constinit String VideoDir{""};  // the root of the disk store, "hls" included
  static inline constinit Value<int64_t> MemoryBudget{100 * kMiB};
  static inline constinit Value<int64_t> DiskCacheBudget{1024 * kMiB};

  static inline constinit Record<HostCallback> Callback;

  // Takes the application information, then applies the same text as settings.
  static void SetServerConfig(std::string_view json);
  // A key counts as the first known name that it begins with; any other is ignored.
  static void SetUserData(std::string_view key, std::string_view value);
  // Appends to the devices of earlier calls. The one that holds the video directory sets the disk cache budget.
  static void SetStorageDevices(std::string_view json);
  static std::vector<StorageDeviceInfo> GetStorageDevices();

  // Through the global callback; `word` is a number or a text.
  template <class Word>
  static void NotifyPlayer(int32_t taskId, int32_t message, Word word) {
    Callback().Notify(taskId, message, std::move(word));
  }

  static bool IsDesktopPlatform() { return PlatformId() == kDesktopPlatform; }
  static bool IsMobilePlatform();
  // False only on a mobile platform away from an unmetered network.
  static bool IsP2PAllowedByNetwork();
  static bool UseCarrierCode();
  static bool HasActiveTask();
  static bool IsUploadSpeedLimitReached();
};

}  // namespace zrp2p
