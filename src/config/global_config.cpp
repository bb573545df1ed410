#include "config/global_config.h"

#include "base/clock.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "config/global_info.h"
#include "platform/system.h"

namespace zrp2p {
namespace {

constexpr char kIniName[] = "hlsmesh.ini";
constexpr char kIniSection[] = "config";
constexpr size_t kMaxSavedVersion = 126;
constexpr size_t kMaxSavedJson = 0x80000 - 1;

void Apply(const cJSON* json, const char* key, GlobalConfig::Bool& setting) {
  setting.Update([&](bool value) { return JsonGetBool(json, key, value); });
}
void Apply(const cJSON* json, const char* key, GlobalConfig::Int& setting) {
  setting.Update([&](int32_t value) { return GetJsonInt(json, key, value); });
}
void Apply(const cJSON* json, const char* key, GlobalConfig::Port& setting) {
  setting.Update([&](uint16_t value) { return JsonGetUInt16(json, key, value); });
}
void Apply(const cJSON* json, const char* key, GlobalConfig::Size& setting) {
  setting.Update([&](int64_t value) { return JsonGetInt64(json, key, value); });
}
void Apply(const cJSON* json, const char* key, GlobalConfig::String& setting) {
  char text[GlobalConfig::String::kMaxLength + 1] = {};
  JsonGetStringBuf(json, key, text, setting.Default());
  setting.Set(text);
}

}  // namespace

void GlobalConfig::SetJsonConfig(std::string_view json) {
  if (json.empty()) return;
  LOG_INFO("config: %s", std::string(json).c_str());
  const JsonPtr root = ParseJson(json);
  constexpr std::string_view kSection = "httpproxy_config";
  const cJSON* settings = json.find(kSection) != json.npos ? JsonMember(root.get(), kSection) : root.get();
  if (!settings) return;

#define SETTING(Type, name, initial) Apply(settings, #name, name);
#include "config/settings.def"
#undef SETTING
}

bool GlobalConfig::SaveConfigFile(std::string_view json) {
  if (json.empty()) return false;
  std::string line(json);
  StripWhiteSpace(line);
  // A carriage return would end the ini line.
  std::erase(line, '\r');
  const std::string path = AppDataPath(kIniName);
  // The version goes last, so that an interrupted save cannot pass another version's text off as ours.
  return platform::WriteIniValue(path, kIniSection, "json", line) &&
         platform::WriteIniValue(path, kIniSection, "version", kVersion);
}

void GlobalConfig::LoadConfigFile() {
  const std::string path = AppDataPath(kIniName);
  if (platform::ReadIniValue(path, kIniSection, "version", kMaxSavedVersion) != kVersion) return;
  SetJsonConfig(platform::ReadIniValue(path, kIniSection, "json", kMaxSavedJson));
}

bool GlobalConfig::IsNowInTimeRange(std::string_view windows) {
  constexpr std::string_view kDigits = "0123456789";
  const auto hour = static_cast<int32_t>(LocalTimeNow().hour);
  for (size_t position = 0;;) {
    const size_t from = windows.find_first_of(kDigits, position);
    const size_t to = windows.find_first_of(kDigits, windows.find(':', from));
    if (to == windows.npos) return false;
    if (ToInt32(windows.substr(from)) <= hour && hour < ToInt32(windows.substr(to))) return true;
    position = windows.find_first_not_of(kDigits, to);
  }
}

int64_t GlobalConfig::GetActiveDiskBudget() { return IsVodCacheTime() ? GlobalInfo::DiskCacheBudget() : 0; }

int64_t GlobalConfig::GetMaxCacheSize() { return GlobalInfo::MemoryBudget() + GetActiveDiskBudget(); }

}  // namespace zrp2p
