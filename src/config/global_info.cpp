#include "config/global_info.h"

#include "base/json.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/shared_state.h"

namespace zrp2p {
namespace {

// Guarded by LockValues.
struct StorageDevices : std::vector<StorageDeviceInfo> {};

template <GlobalInfo::String& Target>
void SetText(std::string_view value) {
  Target.Set(value);
}

template <Value<int32_t>& Target>
void SetNumber(std::string_view value) {
  Target.Set(ToInt32(value));
}

template <GlobalConfig::Size& Megabytes, Value<int64_t>& Budget>
void SetBudget(std::string_view value) {
  Megabytes.Set(ToInt32(value));
  Budget.Set(ToInt32(value) * kMiB);
}

void SetNetworkType(std::string_view value) {
  const int32_t type = ToInt32(value);
  GlobalInfo::NetworkType.Set(type);
  GlobalInfo::NetworkState.Set(type == 1   ? ZRP2P_EVENT_NETWORK_UNMETERED
                               : type == 0 ? ZRP2P_EVENT_NETWORK_NONE
                                           : ZRP2P_EVENT_NETWORK_METERED);
}

struct UserDataKey {
  std::string_view name;
  void (*set)(std::string_view value);
};

constexpr UserDataKey kUserDataKeys[] = {
    {"max_use_memory", SetBudget<GlobalConfig::MaxUseMemoryMB, GlobalInfo::MemoryBudget>},
    {"ZV", SetText<GlobalInfo::ZVAccount>},
    {"platform", SetNumber<GlobalInfo::PlatformId>},
    {"sdtfrom_online", SetText<GlobalInfo::OnlineSourceTag>},
    {"sdtfrom_offline", SetText<GlobalInfo::OfflineSourceTag>},
    {"app_private_key", SetText<GlobalInfo::AppKey>},
    {"device_id", SetText<GlobalInfo::DeviceId>},
    {"device_model", SetText<GlobalInfo::DeviceModel>},
    {"os_version", SetText<GlobalInfo::OSVersion>},
    {"app_version_name", SetText<GlobalInfo::AppVersion>},
    {"app_version_code", SetNumber<GlobalInfo::AppVersionCode>},
    {"network_type", SetNetworkType},
    {"mac", SetText<GlobalInfo::Mac>},
    {"GUID", SetText<GlobalInfo::Guid>},
    {"zv_is_vip", SetNumber<GlobalInfo::ZVMember>},
    {"yb_open_id", SetText<GlobalInfo::YBOpenID>},
    {"carrier_pesudo_code", SetText<GlobalInfo::CarrierCode>},
    {"max_cache_size_mb", SetBudget<GlobalConfig::MaxAppCacheSizeMB, GlobalInfo::DiskCacheBudget>},
    {"pfversion", SetText<GlobalInfo::OSVersion>},
    {"player_type", SetNumber<GlobalInfo::PlayerType>},
    {"upload_speed_kb", SetNumber<GlobalInfo::UploadLimitKB>},
};

void FitDiskBudget(const StorageDeviceInfo& device) {
  const int64_t spare = device.availableSize - GlobalConfig::MinSDCardUseSizeMB();
  if (device.path.empty() || GlobalInfo::VideoDir().find(device.path) == std::string::npos || spare <= 0) return;
  GlobalInfo::DiskCacheBudget.Set(std::min(spare / 10, GlobalConfig::MaxAppCacheSizeMB()) * kMiB);
}

}  // namespace

void GlobalInfo::SetServerConfig(std::string_view json) {
  const JsonPtr root = ParseJson(json);
  if (!root) return;
  AppVersion.Set(JsonGetString(root.get(), "AppVersion", ""));
  OSVersion.Set(JsonGetString(root.get(), "OSVersion", ""));
  Guid.Set(JsonGetString(root.get(), "GUID", ""));
  YBOpenID.Set(JsonGetString(root.get(), "YBOpenID", ""));
  ZVAccount.Set(JsonGetString(root.get(), "ZV", "0"));
  PlatformId.Set(GetJsonInt(root.get(), "Platform", PlatformId()));
  GlobalConfig::SetJsonConfig(json);
}

void GlobalInfo::SetUserData(std::string_view key, std::string_view value) {
  for (const UserDataKey& known : kUserDataKeys) {
    if (key.starts_with(known.name)) return known.set(value);
  }
}

void GlobalInfo::SetStorageDevices(std::string_view json) {
  if (json.empty()) return;
  LOG_INFO("storage devices: %s", std::string(json).c_str());
  const JsonPtr root = ParseJson(json);
  const cJSON* list = JsonMember(root.get(), "storage_devices");
  if (!list) return;

  for (const cJSON* item = list->child; item; item = item->next) {
    StorageDeviceInfo device{JsonGetString(item, "kind", ""), JsonGetString(item, "storage_device_path", ""),
                             JsonGetInt64(item, "total_size", 0), JsonGetInt64(item, "available_storage_size", 0),
                             GetJsonInt(item, "is_removable", 0)};
    LOG_INFO("storage devices kind: %s, devicePath: %s, isRemovale: %d, totalSize: %" PRId64
             ", availableSize: %" PRId64,
             device.kind.c_str(), device.path.c_str(), device.removable, device.totalSize, device.availableSize);
    FitDiskBudget(device);
    const auto lock = LockValues();
    publiclib::Singleton<StorageDevices>().push_back(std::move(device));
  }
  LOG_INFO("storage devices end...");
}

std::vector<StorageDeviceInfo> GlobalInfo::GetStorageDevices() {
  const auto lock = LockValues();
  return publiclib::Singleton<StorageDevices>();
}

bool GlobalInfo::IsMobilePlatform() {
  const int32_t id = PlatformId();
  return id == 10303 || id == 10403 || id == 10103;
}

bool GlobalInfo::IsP2PAllowedByNetwork() {
  return !IsMobilePlatform() || NetworkState() == ZRP2P_EVENT_NETWORK_UNMETERED;
}

bool GlobalInfo::UseCarrierCode() { return !IsP2PAllowedByNetwork() && !CarrierCode().empty(); }

bool GlobalInfo::HasActiveTask() { return HasDependencyTask() || SharedState::TaskPlaying(); }

bool GlobalInfo::IsUploadSpeedLimitReached() {
  const int32_t limit = UploadLimitKB();
  return limit >= 0 && SharedState::UploadRateKB() >= limit;
}

}  // namespace zrp2p
