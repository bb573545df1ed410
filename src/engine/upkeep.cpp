#include "engine/upkeep.h"

#include <algorithm>

#include "base/log.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "p2p/peer_server_for_live.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

int32_t ClampToInt32(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, 0, INT32_MAX)); }

void AddReport(ReportKind kind, std::initializer_list<std::pair<std::string_view, int64_t>> values) {
  ReportItem item{kind};
  for (const auto& [key, value] : values) SetReportItem(item, key, value);
  Reportor::Instance().AddReport(std::move(item));
}

}  // namespace

bool IsAppVisible() {
  return GlobalInfo::AppState() == ZRP2P_EVENT_APP_FOREGROUND &&
         (!GlobalInfo::IsMobilePlatform() || GlobalInfo::ScreenState() == ZRP2P_EVENT_SCREEN_ON);
}

void Upkeep::Reset() {
  *this = {};
  SharedState::UploadTotal.Reset();
  const TaskLists none;
  UpdateRunningFlags(none);
  UpdateUploadChannels(none);
  UpdateMemoryTotals(none);
}

void Upkeep::CheckAppState() {
  if (!GlobalInfo::IsP2PAllowedByNetwork()) {
    if (m_bTrackerStarted) StopTrackers();
  } else if (GlobalInfo::HasActiveTask() || IsAppVisible()) {
    if (std::exchange(m_bTrackerStarted, true)) return;
    PeerServer::Instance().Start();
    m_nBackgroundSeconds = 0;
  } else if (GlobalInfo::IsMobilePlatform() && m_bTrackerStarted &&
             ++m_nBackgroundSeconds >= GlobalConfig::AppToBackTime()) {
    LOG_INFO("App in back over 300 sec, stop all p2p thread now");
    StopTrackers();
  }
}

void Upkeep::StopTrackers() {
  PeerServer::Instance().Stop();
  PeerServerForLive::Instance().Stop();
  m_bTrackerStarted = false;
}

void Upkeep::UpdateRunningFlags(const TaskLists& tasks) {
  bool playing = false;
  bool vodOrLivePlaying = false;
  int64_t remainTime = 0;
  for (const CTask* task : tasks.OnlineTasks()) {
    if (task->GetState() != TaskState::Running) continue;
    playing = true;
    vodOrLivePlaying |= task->GetType() == ZRP2P_TASK_VOD || task->GetType() == ZRP2P_TASK_LIVE;
    if (!IsPrepareType(task->GetType())) remainTime += task->GetScheduler()->GetTotalRemainTime();
  }
  SharedState::TaskPlaying.Set(playing);
  SharedState::VodOrLivePlaying.Set(vodOrLivePlaying);
  SharedState::LoopRemainTime.Set(ClampToInt32(remainTime));
}

void Upkeep::UpdateUploadChannels(const TaskLists& tasks) {
  std::vector<IScheduler*> schedulers;
  for (const CTask* task : tasks.AllTasks()) {
    if (task->GetScheduler()) schedulers.push_back(task->GetScheduler());
  }
  int32_t channels = 0;
  for (IScheduler* scheduler : schedulers) {
    scheduler->DeleteByeByeUploadPeer();
    channels += scheduler->GetUploadChannelCount();
  }
  SharedState::UploadChannelCount.Set(channels);
  if (channels >= SharedState::MaxUploadChannels()) std::ranges::for_each(schedulers, &IScheduler::DeleteNoUploadPeer);
}

void Upkeep::UpdateMemoryTotals(const TaskLists& tasks) {
  CacheSize total;
  for (const CacheManager* cache : CachesOf(tasks.OnlineTasks())) {
    const CacheSize size = cache->GetCacheSize();
    total.data += size.data;
    total.memory += size.memory;
    total.diskCache += size.diskCache;
  }
  SharedState::DataTotal.Set(total.data);
  SharedState::MemoryTotal.Set(total.memory);
  SharedState::DiskCacheTotal.Set(total.diskCache);

  const int64_t uploaded = SharedState::UploadTotal();
  const int64_t growth = uploaded - std::exchange(m_nLastUploadTotal, uploaded);
  SharedState::UploadRateKB.Set(ClampToInt32(growth / GlobalConfig::MemoryAjustInterval() / 1024));
}

void Upkeep::FreeLocalCache() {
  if (!GlobalConfig::IsVodCacheTime()) return;
  int64_t size = 0;
  if (VFS::GetVFSSize(size, VFS::kTypeCache) != VFS::kOk) size = 0;
  const int64_t budget = GlobalInfo::DiskCacheBudget();
  LOG_INFO("current local cache size = %" PRId64 " MB, max local cache size = %" PRId64 " MB", size / kMiB,
           budget / kMiB);
  // In floating point, because both factors come from outside.
  const double limit = static_cast<double>(budget) * (100.0 + GlobalConfig::FastReleaseRatio()) / 100;
  if (static_cast<double>(size) >= limit) VFS::ClearVFSDisk();
}

void Upkeep::OnInitInfoReport() {
  for (const StorageDeviceInfo& device : GlobalInfo::GetStorageDevices()) {
    ReportItem item{kReportStorage};
    SetReportItem(item, "deviceName", device.kind);
    SetReportItem(item, "devicePath", device.path);
    SetReportItem(item, "isRemovale", device.removable);
    SetReportItem(item, "totalSize", device.totalSize);
    SetReportItem(item, "availableSize", device.availableSize);
    Reportor::Instance().AddReport(std::move(item));
    LOG_INFO("deviceName: %s, devicePath: %s, isRemovale: %d, totalSize: %" PRId64 "MB, availableSize: %" PRId64 "MB",
             device.kind.c_str(), device.path.c_str(), device.removable, device.totalSize, device.availableSize);
  }
}

void Upkeep::ReportPeerServerStatus() {
  const PeerServerCounters tracker = PeerServer::Instance().TakeCounters();
  AddReport(kReportServerStatus, {{"svrType", static_cast<int32_t>(ServerType::Tracker)},
                                  {"heartbeatTimes", tracker.heartbeatTimes},
                                  {"heartbeatOkTimes", tracker.heartbeatOkTimes},
                                  {"reportTimes", tracker.reportTimes},
                                  {"reportOkTimes", tracker.reportOkTimes},
                                  {"qrySeedTimes", tracker.qrySeedTimes},
                                  {"qrySeedOkTimes", tracker.qrySeedOkTimes}});
  const PunchCounters& punch = tracker.punch;
  AddReport(kReportServerStatus, {{"svrType", static_cast<int32_t>(ServerType::Punch)},
                                  {"heartbeatTimes", punch.heartbeatTimes},
                                  {"heartbeatOkTimes", punch.heartbeatOkTimes},
                                  {"relayTimes", punch.relayTimes},
                                  {"relayRspTimes", punch.relayRspTimes},
                                  {"relayOkTimes", punch.relayOkTimes},
                                  {"recvRelayReqTimes", punch.recvRelayReqTimes}});
}

void Upkeep::ReportUploadStatus(const TaskLists& tasks) {
  std::vector<CTask*> idle;
  for (const auto& task : tasks.OtherTasks()) {
    if (task->GetState() != TaskState::Running) idle.push_back(task.get());
  }
  FlowTotals totals;
  for (const CacheManager* cache : CachesOf(idle)) {
    const CacheCounters counters = cache->GetCounters();
    totals.upload += counters.uploadBytes;
    totals.uploadFromFile += counters.uploadFromFileBytes;
  }
  // The sums fall when a task goes or starts again.
  const FlowCounters<int32_t> bytes = CalcFlowRate(m_flow, totals).bytes;
  AddReport(kReportPeriodic, {{"upload", std::max(bytes.upload, 0)},
                              {"uploadFromFile", std::max(bytes.uploadFromFile, 0)},
                              {"appState", GlobalInfo::AppState()},
                              {"processMode", GlobalInfo::ProcessMode()},
                              {"networkState", GlobalInfo::NetworkState()},
                              {"totalUploadChannelNum", SharedState::UploadChannelCount()}});
}

}  // namespace zrp2p
