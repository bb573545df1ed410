// The lifecycle, the tick's shared steps, and what the player tells the scheduler.
#include "engine/scheduler.h"

#include <algorithm>

#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"

namespace zrp2p {
namespace {

constexpr int32_t kTickIntervalMs = 1000;
constexpr int32_t kMasterHttpId = 0;
constexpr int32_t kSlaveHttpId = 1;

}  // namespace

IScheduler::IScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache,
                       PeerServer* tracker)
    : m_strKey(std::move(key)),
      m_cache(cache),
      m_pTracker(tracker),
      m_timer(this, &IScheduler::OnTick, kTickIntervalMs),
      m_master(kMasterHttpId, cache, m_timer, *this),
      m_slave(kSlaveHttpId, cache, m_timer, *this),
      m_peers(m_strKey, cache, tracker, *this),
      m_planner(cache, m_peers),
      m_nTaskID(taskId),
      m_nTaskType(type),
      m_urls(std::move(urls)),
      m_m3u8Getter(m_strKey, this),
      m_uploadPeers(m_strKey, *this) {
  m_callback.Set(GlobalInfo::Callback());
}

bool IScheduler::Start() {
  LOG_INFO("keyid: %s, taskID: %d, start", Key(), TaskID());
  m_bStarted = true;
  m_timer.PostEvent(&IScheduler::OnStart);
  return true;
}

void IScheduler::Stop() {
  LOG_INFO("keyid: %s, taskID: %d, stop", Key(), TaskID());
  m_bStarted = false;
  ++m_nPendingStops;
  m_timer.PostEvent(&IScheduler::OnStop);
  m_timer.PushEvent([this] { --m_nPendingStops; });
}

void IScheduler::Suspend() {
  m_bStarted = false;
  m_timer.PostEvent(&IScheduler::OnSuspend);
}

void IScheduler::Resume() {
  m_bStarted = true;
  m_timer.PostEvent(&IScheduler::OnResume);
}

void IScheduler::SetUrl(std::string urls) { m_timer.PostEvent(&IScheduler::OnSetUrl, std::move(urls)); }

void IScheduler::PostEmergencyTs(std::string_view fileName) {
  if (IsRunning() && !IsLive()) m_timer.PostEvent(&IScheduler::OnEmergencyTs, ToInt32(fileName));
}

void IScheduler::CloseRequest(const char* fileName) {
  if (!fileName) return LOG_ERROR("P2PKey: %s, taskID:%d, lpszFileName is null", Key(), TaskID());
  LOG_INFO("P2PKey: %s, taskID:%d, CloseRequest ts:%s", Key(), TaskID(), fileName);
  m_timer.PostEvent(&IScheduler::OnCloseRequest, ToInt32(fileName));
}

void IScheduler::SetTaskGUID(std::string guid) {
  m_timer.PushEvent([this, guid = std::move(guid)] { m_strPlayID = guid; });
}

void IScheduler::SetPlayerState(int32_t state) { m_timer.PostEvent(&IScheduler::OnPlayerState, state); }

void IScheduler::SetRemainTime(float seconds) {
  const int32_t whole = seconds > 0 ? static_cast<int32_t>(std::min<double>(seconds, INT32_MAX)) : 0;
  m_timer.PushEvent([this, whole] { m_nPlayerRemainTime = whole; });
}

void IScheduler::SetPlayStartRange(int32_t startTime) {
  m_timer.PushEvent([this, startTime] {
    m_nPlayStartTime = startTime;
    ApplyPlayStartRange();
  });
}

void IScheduler::SetPlayEndRange(int32_t endTime) {
  m_timer.PushEvent([this, endTime] {
    m_nPlayEndTime = endTime;
    ApplyPlayEndRange();
  });
}

void IScheduler::UpdatePlayEndRange(int32_t endTime) {
  m_timer.PushEvent([this, endTime] {
    if (endTime <= 0 || GetDownloadType() != kDownloadTypeInlinePlaylist) return;
    // An end beyond the video, for which there is no segment, cuts nothing.
    const int32_t sequence = m_cache.GetSequenceIDByTime(static_cast<float>(endTime));
    if (sequence >= 0) CutEnd(endTime, sequence, true);
  });
}

void IScheduler::ChangeTaskType(ZRP2P_TaskType type) {
  if (type == m_nTaskType) return;
  OnReportTime(kReportTypeChange);
  m_nTaskType = type;
}

void IScheduler::BeginRunning() {
  m_bRunning = true;
  m_nStartTime = GetTickCountMs();
  m_timer.Start();
}

void IScheduler::EndRunning() {
  m_bRunning = false;
  m_timer.SetEnabled(false);
  AbandonPlaylistRequest();
  m_master.CloseHttpDownloader();
  m_slave.CloseHttpDownloader();
  if (m_pTracker) m_pTracker->RemoveListener(this);
  m_planner.Clear();
  m_peers.ReleasePeers();
}

void IScheduler::ResetState() {
  m_nStartTime = GetTickCountMs();
  m_nWatchTime = 0;
  m_nPlayerRemainTime = 0;
  m_nTotalRemainTime = 0;
  m_player = {};
  m_emergencySequences.clear();
  m_nLastErrorCode = 0;
  m_nHttpFailedTimes = 0;
  m_nM3u8FailedTimes = 0;
  m_nUrlSwitchCount = 0;
  m_bPlaylistRetryDue = false;
  m_bSegmentsWaitForTick = false;
  m_bSizeJustChanged = false;
  m_peers.TakeStats();
}

void IScheduler::OnTick(int32_t tick) {
  ++m_nWatchTime;
  m_bSegmentsWaitForTick = false;
  OnSchedule(tick);
}

void IScheduler::UpdateRemainTime() {
  m_nTotalRemainTime = m_emergencySequences.empty() ? static_cast<int32_t>(m_cache.GetBufferedDuration()) : 0;
}

void IScheduler::UpdateSpeed() {
  const CacheCounters counters = m_cache.GetCounters();
  m_speed.UpdateSpeed({counters.httpBytes, counters.p2pBytes, counters.uploadBytes});
  m_nSpeedKB = static_cast<int32_t>((int64_t{m_speed.LastSpeeds().http} + m_speed.LastSpeeds().p2p) / 1024);
}

void IScheduler::ReportIfDue(int32_t tick) {
  if (tick > 0 && tick % GlobalConfig::ReportInterval() == 0) OnReportTime(kReportPeriodic);
}

bool IScheduler::IsP2PEnable() const {
  if (IsCharge()) return GlobalConfig::ChargeP2PEnable();
  switch (GetTaskType()) {
    case ZRP2P_TASK_VOD: return GlobalConfig::VodP2PEnable();
    case ZRP2P_TASK_LOOP:
    case ZRP2P_TASK_LOOP_ADVERT: return GlobalConfig::LoopP2PEnable();
    case ZRP2P_TASK_ADVERT: return GlobalConfig::AdvP2PEnable();
    case ZRP2P_TASK_PREPARE:
    case ZRP2P_TASK_PREPARE_ALT: return GlobalConfig::PrepareP2PEnable();
    case ZRP2P_TASK_OFFLINE_DOWNLOAD: return GlobalConfig::OfflineP2PEnable();
    case ZRP2P_TASK_LIVE: return GlobalConfig::LiveP2PEnable();
    default: return false;
  }
}

bool IScheduler::IsDownloadPaused() {
  return !GlobalInfo::IsP2PAllowedByNetwork() &&
         GlobalInfo::MobileDownloadState() == ZRP2P_EVENT_METERED_DOWNLOAD_PAUSE;
}

bool IScheduler::HasUrl() {
  if (!m_urls.IsEmpty()) return true;
  LOG_ERROR("P2PKey: %s, taskID: %d, url list is empty, stop schedule !!!", Key(), TaskID());
  if (m_nLastErrorCode == 0 && !m_bPlaylistPending) m_nLastErrorCode = kHttpBadUrl;
  return false;
}

void IScheduler::OnEmergencyTs(int32_t sequence) {
  if (!m_bRunning || sequence < 0 || m_cache.IsTsComplete(sequence) || IsDownloadPaused()) return;
  if (!HasUrl() || !m_cache.HasPlaylist()) return;
  m_cache.SetReadSequenceID(sequence, false);
  m_nPlayerRemainTime = 0;
  m_nTotalRemainTime = 0;
  m_times = VodTimeRules::Highest();

  const auto ts = m_cache.GetTsInfo(sequence);
  if (!ts || m_master.IsFetching(sequence) || m_slave.IsFetching(sequence)) return;
  if (!m_master.IsBusy() && MayRequestSegment()) {
    LOG_INFO("P2PKey: %s, taskID: %d, master http download %d.ts", Key(), TaskID(), sequence);
    if (DownloadWithHttp(m_master, *ts)) {
      LOG_INFO("P2PKey: %s, taskID: %d, master http download %d.ts ok", Key(), TaskID(), sequence);
      return;
    }
  }
  if (!m_slave.IsBusy() && MayRequestSegment()) {
    LOG_INFO("P2PKey: %s, taskID:%d, slave http download %d.ts", Key(), TaskID(), sequence);
    if (DownloadWithHttp(m_slave, *ts)) {
      LOG_INFO("P2PKey: %s, taskID: %d, slave http download %d.ts ok", Key(), TaskID(), sequence);
      return;
    }
  }
  LOG_INFO("P2PKey: %s, taskID:%d, put %d.ts into emergency sequence list", Key(), TaskID(), sequence);
  m_emergencySequences.insert(sequence);
}

// Only to free a connection for the segment that the player wants next.
void IScheduler::OnCloseRequest(int32_t sequence) {
  if (!m_master.IsBusy() || !m_slave.IsBusy()) return;
  for (SegmentFetcher* fetcher : {&m_master, &m_slave}) {
    if (fetcher->IsFetching(sequence)) fetcher->CloseHttpDownloader();
  }
}

void IScheduler::OnPlayerState(int32_t state) {
  const bool wasPlaying = std::exchange(m_player.state, state) == ZRP2P_PLAYER_PLAYING;
  if (state == ZRP2P_PLAYER_PLAYING && !wasPlaying) {
    if (m_player.loadingElapse == 0) m_player.loadingElapse = ElapsedMs(m_nStartTime);
    LOG_INFO("Player is playing, loading elapse: %d ms", m_player.loadingElapse);
  } else if (state == ZRP2P_PLAYER_BUFFERING && wasPlaying) {
    ++m_player.bufferingCount;
    LOG_WARN("Player is buffering !!! times: %d", m_player.bufferingCount);
  }
}

void IScheduler::ApplyPlayRange() {
  ApplyPlayStartRange();
  ApplyPlayEndRange();
}

void IScheduler::ApplyPlayStartRange() {
  const int32_t tsCount = m_cache.GetTsCount();
  if (m_nPlayStartTime <= 0 || tsCount == 0) return;
  const int32_t startTime = std::exchange(m_nPlayStartTime, -1);
  const int32_t sequence = m_cache.GetSequenceIDByTime(static_cast<float>(startTime));
  if (sequence < 0) return;

  const int32_t headCount = GlobalConfig::PreDownloadHeadTsCount();
  LOG_INFO("P2PKey: %s, taskID: %d, m_nPlayStartTime: %d, sequenceID: %d, PreDownloadHeadTsCount: %d, TotalTsCount: %d",
           Key(), TaskID(), startTime, sequence, headCount, tsCount);
  // The players of the other platforms read the head of a video before they seek.
  if (!GlobalInfo::IsDesktopPlatform() && !IsLoopTask() && !IsLive()) {
    for (int32_t head = 0; head < std::min(headCount, tsCount); ++head) {
      LOG_INFO("P2PKey: %s, taskID: %d, first_pre_count: %d, ts: %d, seek to ts: %d", Key(), TaskID(), headCount, head,
               sequence);
      m_emergencySequences.insert(head);
    }
  }
  m_cache.SetReadSequenceID(sequence, true);
}

void IScheduler::ApplyPlayEndRange() {
  if (m_nPlayEndTime <= 0 || m_cache.GetTsCount() == 0) return;
  const int32_t endTime = std::exchange(m_nPlayEndTime, -1);
  const int32_t sequence = m_cache.GetSequenceIDByTime(m_cache.GetTotalDuration() - static_cast<float>(endTime));
  if (sequence > 0) CutEnd(endTime, sequence, false);
}

void IScheduler::CutEnd(int32_t endTime, int32_t sequence, bool isLimit) {
  LOG_INFO("P2PKey: %s, taskID: %d, PlayEndTime: %d, sequenceID: %d, TotalTsCount: %d", Key(), TaskID(), endTime,
           sequence, m_cache.GetTsCount());
  m_cache.SetEndSequenceID(sequence, isLimit);
}

}  // namespace zrp2p
