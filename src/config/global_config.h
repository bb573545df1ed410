#pragma once

#include <cstdint>
#include <string_view>

#include "config/deployment.h"
#include "config/values.h"

namespace zrp2p {

// The tunable settings, read as `GlobalConfig::HttpConnectTimeout()`. Everything here is safe on any thread.
struct GlobalConfig {
  using Bool = Value<bool>;
  using Int = Value<int32_t>;
  using Port = Value<uint16_t>;
  using Size = Value<int64_t>;  // in MiB
  using String = Text<255>;

#define SETTING(Type, name, initial) static inline constinit Type name{initial};
#include "config/settings.def"
#undef SETTING

  // Applies the root object, or its member "httpproxy_config" when the text holds that word. A number or boolean that
  // the text does not mention keeps its value; a text returns to its default.
  static void SetJsonConfig(std::string_view json);
  // Keeps the text in the ini file for the next start of this version.
  static bool SaveConfigFile(std::string_view json);
  static void LoadConfigFile();

  // Whether the local hour lies in one of the windows of a text such as "8:12,14:18". No window wraps past midnight.
  static bool IsNowInTimeRange(std::string_view windows);
  static bool IsVodP2PTime() { return IsNowInTimeRange(VodP2PTime()); }
  static bool IsOfflineP2PTime() { return IsNowInTimeRange(OfflineP2PTime()); }
  static bool IsVodCacheTime() { return IsNowInTimeRange(VodCacheTime()); }

  // The disk cache budget in bytes during the VodCacheTime hours, otherwise 0.
  static int64_t GetActiveDiskBudget();
  // That plus the memory budget.
  static int64_t GetMaxCacheSize();
};

}  // namespace zrp2p
