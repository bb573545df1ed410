#include "engine/vod_scheduler.h"

#include "base/log.h"
#include "config/global_config.h"
#include "config/global_info.h"

namespace zrp2p {

HLSVodScheduler::HLSVodScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls,
                                 CacheManager& cache)
    : IScheduler(taskId, type, std::move(key), std::move(urls), cache, &PeerServer::Instance()),
      m_torrents(cache, m_timer, [this](HttpStep step) { ReportStep(std::move(step)); }),
      m_fileIds(m_strKey, *m_pTracker) {
  m_times = VodTimeRules::Highest();
}

HLSVodScheduler::~HLSVodScheduler() {
  OnStop();
  OnReportTime(kReportDestroyed);
  m_fileIds.WithdrawAll();
}

// Lifecycle

void HLSVodScheduler::OnStart() {
  LOG_INFO("keyid: %s, taskID: %d, start", Key(), TaskID());
  BeginRunning();
  RequestPlaylist(NetworkTimeouts());
  LOG_INFO("keyid: %s, taskID: %d, start ok", Key(), TaskID());
}

void HLSVodScheduler::OnStop() {
  LOG_INFO("keyid: %s, taskID: %d, stop", Key(), TaskID());
  if (m_bRunning) {
    OnReportTime(kReportFinal);
    // Neither on a later stop nor for a download: another task may be playing from the same cache.
    if (GetTaskType() != ZRP2P_TASK_OFFLINE_DOWNLOAD) m_cache.ResetReadState();
  }
  EndRunning();
  ResetState();
  LOG_INFO("keyid: %s, taskID: %d, stop ok", Key(), TaskID());
}

void HLSVodScheduler::OnSuspend() {
  LOG_INFO("keyid: %s, taskID: %d, suspend", Key(), TaskID());
  EndRunning();
  LOG_INFO("keyid: %s, taskID: %d, suspend ok", Key(), TaskID());
}

void HLSVodScheduler::OnResume() {
  LOG_INFO("keyid: %s, taskID: %d, resume", Key(), TaskID());
  BeginRunning();
  if (!m_cache.HasPlaylist()) RequestPlaylist(NetworkTimeouts());
  LOG_INFO("keyid: %s, taskID: %d, resume ok", Key(), TaskID());
}

void HLSVodScheduler::BeginRunning() {
  IScheduler::BeginRunning();
  m_pTracker->AddLoginListener(this);
  m_fileIds.Repeat();
}

void HLSVodScheduler::EndRunning() {
  IScheduler::EndRunning();
  m_torrents.Close();
}

void HLSVodScheduler::ResetState() {
  IScheduler::ResetState();
  m_times = VodTimeRules::Highest();
  m_timeRules = {};
  m_completionSpeeds = {};
  m_torrents.ResetErrors();
  m_bNeedHttp = false;
  m_bP2PTime = false;
  m_noticesSent = {};
}

void HLSVodScheduler::UpdateM3u8Context(const M3u8Context& playlist) {
  m_cache.UpdateTsList(playlist);
  ApplyPlayRange();
}

// The tick

void HLSVodScheduler::OnSchedule(int32_t tick) {
  UpdateRemainTime();
  UpdateSpeed();
  LogTick(SharedState::DataTotal());
  // On the desktop finished segments go to disk, and the cache itself releases those that cannot.
  if (!GlobalInfo::IsDesktopPlatform()) AdjustMemory(tick);
  TendPeers();
  ReportIfDue(tick);
  if (IsDownloadPaused()) {
    for (SegmentFetcher* fetcher : {&m_master, &m_slave}) {
      if (fetcher->IsBusy()) fetcher->CloseHttpDownloader();
    }
    LOG_INFO("P2PKey: %s, taskID:%d, download pause, return", Key(), TaskID());
    return;
  }
  if (!HasUrl()) return;
  RetryPlaylist();
  if (!m_cache.HasPlaylist() || m_cache.GetTsCount() == 0) {
    LOG_INFO("P2PKey: %s m3u8 is empty, return", Key());
    return;
  }

  if (!IsPlaylistPending()) FastDownload();
  m_cache.UpdateCodeRate();
  AdjustEmergencyTime();
  if (MayUsePeers()) {
    SchedulePeers(tick);
    if (CanDownloadFromPeer()) {
      if (m_times.IsBetweenEmergencyAndSafe(Remaining()) && !IsPrepareTask() && GlobalConfig::HttpIsNeedFillHole())
        FillHoleWithHttp();
      DownloadFromPeers();
    }
  }
  SendDebugInfo();
}

void HLSVodScheduler::LogTick(int64_t usedBytes) const {
  LOG_INFO(
      "P2PKey: %s, taskID:%d, WatchTime: %d, RemainTime(%d, %d), P2PTime(%d, %d), Speed(%.2fKB/S, %.2fKB/S), "
      "MemInfo(%" PRId64 "MB, %" PRId64 "MB), CodeRate: %d",
      Key(), TaskID(), m_nWatchTime, m_nPlayerRemainTime, GetTotalRemainTime(), m_times.emergency, m_times.safe,
      m_speed.LastSpeeds().http / 1024.0, m_speed.LastSpeeds().p2p / 1024.0, usedBytes >> 20,
      platform::QueryMemory().availableBytes >> 20, m_cache.GetCodeRate() >> 10);
}

void HLSVodScheduler::AdjustMemory(int32_t tick) {
  if (IsLoopTask()) {
    m_cache.FastReleaseMemory();
  } else if (GlobalConfig::GetMaxCacheSize() <= GlobalConfig::MaxDataSafeSizeMB() * kMiB ||
             tick % GlobalConfig::MemoryAjustInterval() == 0) {
    m_cache.ReleaseMemory(false);
  }
}

void HLSVodScheduler::AdjustEmergencyTime() {
  m_timeRules.AdjustEmergencyTime(m_times, {.paid = IsCharge(),
                                            .p2pAllowed = IsP2PTime() && IsP2PEnable(),
                                            .hasPeers = m_peers.ConnectedCount() > 0,
                                            .speeds = m_speed.LastSpeeds(),
                                            .codeRate = m_cache.GetCodeRate(),
                                            .remainTime = GetTotalRemainTime()});
}

int64_t HLSVodScheduler::Remaining() const {
  return int64_t{IsLoopTask() ? SharedState::LoopRemainTime() : GetTotalRemainTime()} + SharedState::AdvRemainTime();
}

// HTTP

bool HLSVodScheduler::IsNeedHttpDownload() {
  int64_t onLevel = m_times.emergency;
  int64_t offLevel = m_times.safe;
  if (IsPrepareTask()) {
    const int64_t factor = IsP2PTime() ? 1 : GlobalConfig::VodP2PTimeExtendFactor();
    onLevel = offLevel = GlobalConfig::PrepareHttpDownloadTime() * factor;
  } else if (GetTaskType() == ZRP2P_TASK_HOT_SPOT) {
    onLevel = GlobalConfig::HotSpotDownloadTime();
  }
  m_bNeedHttp = (m_bNeedHttp || Remaining() < onLevel) && Remaining() < offLevel;
  return m_bNeedHttp;
}

void HLSVodScheduler::FastDownload() {
  if (IsDownloadPaused() || !IsMasterIdle() || !MayRequestSegment()) return;
  if (DownloadEmergencyTs() || !IsNeedHttpDownload()) return;
  const std::vector<TsInfo> next = m_cache.GetUnfinishedTs(1);
  if (next.empty()) {
    CheckDownloadFinish();
    return;
  }
  const TsInfo& ts = next.front();
  if (m_slave.IsFetching(ts.sequenceId)) {
    LOG_INFO("P2PKey: %s, taskID: %d, slave http is downloading %d.ts, return", Key(), TaskID(), ts.sequenceId);
    return;
  }

  const std::optional<ByteRange> robbed = m_planner.GetRequestedRange(ts.sequenceId);
  if (!robbed) {
    DownloadNextRange(ts);
  } else if (TakeOverWithHttp(m_master, ts, *robbed)) {
    LOG_INFO("P2PKey: %s, taskID: %d, http rob p2p pieces, download ts(%d), range: %d-%d, length: %d ok", Key(),
             TaskID(), ts.sequenceId, robbed->start, robbed->end, LengthOf(*robbed));
  } else {
    LOG_ERROR("P2PKey: %s, taskID: %d, http rob p2p pieces, download ts(%d), range: %d-%d, length: %d failed !!!",
              Key(), TaskID(), ts.sequenceId, robbed->start, robbed->end, LengthOf(*robbed));
  }
}

bool HLSVodScheduler::IsMasterIdle() const {
  if (!m_master.IsBusy()) return true;
  LOG_INFO("P2PKey: %s, taskID: %d, http[%d] is busy, return false", Key(), TaskID(), m_master.HttpId());
  return false;
}

void HLSVodScheduler::DownloadNextRange(const TsInfo& ts) {
  const ByteRange range = ts.httpRange;
  if (DownloadWithHttp(m_master, ts, range)) {
    LOG_INFO("P2PKey: %s, taskID: %d, http download ts(%d) ok, range: %d-%d, length: %d", Key(), TaskID(),
             ts.sequenceId, range.start, range.end, LengthOf(range));
  } else {
    LOG_ERROR("P2PKey: %s, taskID: %d, http download ts(%d) failed !!! range: %d-%d, length: %d", Key(), TaskID(),
              ts.sequenceId, range.start, range.end, LengthOf(range));
  }
}

// True when that has taken up the master.
bool HLSVodScheduler::DownloadEmergencyTs() {
  while (!m_emergencySequences.empty()) {
    const auto ts = m_cache.GetTsInfo(m_emergencySequences.extract(m_emergencySequences.begin()).value());
    if (!ts || ts->isComplete || m_slave.IsFetching(ts->sequenceId)) continue;
    LOG_INFO("P2PKey: %s, taskID: %d, http[%d] download ts(%d) from EmergencySequence", Key(), TaskID(),
             m_master.HttpId(), ts->sequenceId);
    return DownloadWithHttp(m_master, *ts);
  }
  return false;
}

void HLSVodScheduler::FillHoleWithHttp() {
  if (m_slave.IsBusy() || !MayRequestSegment()) return;
  const std::vector<TsInfo> next = m_cache.GetUnfinishedTs(1);
  if (next.empty()) return;
  const TsInfo& ts = next.front();
  const std::optional<ByteRange> hole = m_planner.GetHoleRange(ts.sequenceId);
  if (!hole || LengthOf(*hole) <= GlobalConfig::HttpMinFillHoleSize()) return;
  if (TakeOverWithHttp(m_slave, ts, *hole)) {
    LOG_DEBUG("P2PKey: %s, slave http rob p2p pieces, download ts(%d), range: %d-%d, length: %d", Key(), ts.sequenceId,
              hole->start, hole->end, LengthOf(*hole));
  } else {
    LOG_ERROR("P2PKey: %s, taskID: %d, slave http download ts(%d) failed !!! range: %d-%d, length: %d", Key(), TaskID(),
              ts.sequenceId, hole->start, hole->end, LengthOf(*hole));
  }
}

void HLSVodScheduler::OnHttpComplete(const SegmentResult& result) {
  const int32_t speed = result.Speed();
  if (result.downloaded >= GlobalConfig::MinCalDownloadSize()) {
    m_completionSpeeds.Add(speed, GlobalConfig::LastAvgSpeedNum());
    SharedState::AvgHttpSpeed.Set(m_completionSpeeds.Average());
  }
  LOG_INFO("P2PKey: %s, http[%d] download ts(%d) complete, nDownloaded: %" PRId64
           ", nElapse: %d ms, avgSpeed: %.2f KB/S, safeAvgSpeed: %dKB/S, TsCompletePercent: %d",
           Key(), result.httpId, result.Sequence(), result.downloaded, result.elapse, speed / 1024.0,
           SharedState::AvgHttpSpeed() / 1024, GlobalConfig::TsCompletePercent());
  IScheduler::OnHttpComplete(result);
}

void HLSVodScheduler::OnHttpFailed(const SegmentResult& result) {
  m_times = VodTimeRules::Highest();
  IScheduler::OnHttpFailed(result);
}

void HLSVodScheduler::CheckDownloadFinish() {
  const bool advert = GetTaskType() == ZRP2P_TASK_ADVERT;
  // A loop task reused as an advert, or the reverse, is told once of each.
  bool& sent = advert ? m_noticesSent.advert : m_noticesSent.loop;
  if (sent || !(advert || IsLoopTask()) || !m_cache.IsDownloadFinish()) return;
  LOG_INFO("P2PKey: %s, %s task download all Finish, taskID: %d, ts count: %d", Key(), advert ? "adv" : "loop",
           TaskID(), m_cache.GetTsCount());
  sent = true;
  NotifyPlayer(advert ? ZRP2P_MSG_ADVERT_DOWNLOADED : ZRP2P_MSG_LOOP_DOWNLOADED,
               m_strKey.substr(0, m_strKey.find('.')));
}

// Peers

void HLSVodScheduler::TendPeers() {
  // The last tick's plan ends here, also when this tick makes none.
  m_planner.Clear();
  m_peers.CheckPunchingPeers();
  m_peers.DeleteUselessPeer();
  m_peers.DeleteUnreachablePeers();
  m_peers.DeleteClosedPeer();
}

bool HLSVodScheduler::IsP2PHour() const { return GlobalConfig::IsVodP2PTime(); }

bool HLSVodScheduler::IsP2PTime() {
  m_bP2PTime = m_bP2PTime || IsP2PHour();
  return m_bP2PTime;
}

bool HLSVodScheduler::MayUsePeers() { return IsP2PEnable() && IsP2PTime() && GlobalInfo::IsP2PAllowedByNetwork(); }

bool HLSVodScheduler::MayContinueWithPeers() const { return !m_bNeedHttp && !IsEmergency(); }

bool HLSVodScheduler::CanDownloadFromPeer() const {
  if (m_peers.ConnectedCount() == 0 || GetTaskType() == ZRP2P_TASK_HOT_SPOT) return false;
  if (m_times.IsSafe(Remaining()) && m_cache.IsFullOfUnsavedTs()) return false;
  return Remaining() > (IsPrepareTask() ? GlobalConfig::PrepareHttpDownloadTime() : m_times.emergency);
}

void HLSVodScheduler::SchedulePeers(int32_t tick) {
  if (tick > 0 && tick % GlobalConfig::ExchangeBitmapInterval() == 0) m_peers.RequestBitmaps(FirstWantedSequence());
  if (tick > 0 && tick % GlobalConfig::ReportFileIDInterval() == 0) ReportFileID(false);
  if (tick % GlobalConfig::GVMInterval() == 0) {
    const bool keptOnDisk = GlobalConfig::IsVodCacheTime() || GetTaskType() == ZRP2P_TASK_OFFLINE_DOWNLOAD ||
                            GlobalInfo::IsDesktopPlatform();
    m_torrents.RequestGvm(TaskID(), keptOnDisk && !IsLoopTask());
  }
  m_peers.ExpireRequests();

  const std::vector<TsInfo> next = m_cache.GetUnfinishedTs(1);
  if (next.empty()) {
    CheckDownloadFinish();
  } else if (next.front().hasMD5) {
    m_strFileID = next.front().torrentFileName;
  }
  if (m_peers.CountDownToSeedQuery() && !m_strFileID.empty() &&
      (m_strFileID != m_strQueriedFileID || m_peers.PoolSize() < GlobalConfig::MaxPeerPoolNum())) {
    m_peers.QuerySeed(m_strFileID, *this);
    m_strQueriedFileID = m_strFileID;
  }
  if (m_peers.ConnectedCount() < GlobalConfig::MaxConnectedPeerNum()) {
    m_peers.ConnectPeer(GlobalConfig::PunchUnpunchedPeer());
  }
}

void HLSVodScheduler::DownloadFromPeers() {
  if (m_peers.ConnectedCount() == 0) return;
  CollectMissingPieces();
  RequestFromPeers();
}

void HLSVodScheduler::ReportFileID(bool full) { m_fileIds.ReportFileID(TaskID(), m_cache.GetCompleteFileIDs(), full); }

}  // namespace zrp2p
