/*
 * Drives a live task from its tick: the remaining time and speed are updated, the playlist is
 * refreshed when due, and the master fetcher gets the next unfinished segment if it is idle. Each
 * playlist that arrives sets the pace of the next refresh and brings the cache's segment list and
 * URLs up to date. The scheduler with peers builds on the start, stop, playlist and report steps
 * here, so a change to them affects both.
 */
#include "engine/live_http_scheduler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.h"
#include "config/global_config.h"

namespace zrp2p {
namespace {

constexpr HttpTimeouts kPlaylistTimeouts{3000, 3000};

// Seconds that the playlist's segments last together, and the longest that one may last.
std::pair<double, double> WindowOf(const M3u8Context& playlist) {
  double window = 0;
  // The target duration is the floor for the longest segment, even when all the listed entries are
  // shorter.
  double longest = playlist.targetDuration;
  for (const ExtInf& entry : playlist.lsExtInf) {
    window += entry.duration;
    longest = std::max<double>(longest, entry.duration);
  }
  return {window, longest};
}

}  // namespace

// The null tracker marks a task without peers; the other constructor lets a derived class pass
// one.
HLSLiveHttpScheduler::HLSLiveHttpScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls,
                                           CacheManager& cache, bool p2pStream)
    : HLSLiveHttpScheduler(taskId, type, std::move(key), std::move(urls), cache, nullptr, p2pStream) {}

HLSLiveHttpScheduler::HLSLiveHttpScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls,
                                           CacheManager& cache, PeerServer* tracker, bool p2pStream)
    : IScheduler(taskId, type, std::move(key), std::move(urls), cache, tracker) {
  m_bP2PStream = p2pStream;
  m_times = LiveTimeRules::Initial();
}

void HLSLiveHttpScheduler::OnStart() {
  LOG_INFO("programID: %s, taskID: %d, start", Key(), TaskID());
  BeginRunning();
  RequestPlaylist(kPlaylistTimeouts);
  LOG_INFO("programID: %s, taskID: %d, start ok", Key(), TaskID());
}

// The destructors call this too, so it can run more than once for one object and its steps must
// bear repeating.
void HLSLiveHttpScheduler::OnStop() {
  LOG_INFO("programID: %s, taskID: %d, stop", Key(), TaskID());
  // Comes before ResetState and the clearing of the counters, while the figures of this run still
  // exist. A scheduler that is not running adds no final report.
  if (m_bRunning) OnReportTime(kReportFinal);
  EndRunning();
  ResetState();
  m_times = LiveTimeRules::Initial();
  m_nDiscontinuities = 0;
  m_bInDiscontinuity = false;
  m_nRefreshPeriod = 0;
  m_cache.ClearTsCache();
  LOG_INFO("programID: %s, taskID: %d, stop ok", Key(), TaskID());
}

void HLSLiveHttpScheduler::OnSuspend() {
  LOG_INFO("keyid: %s, taskID: %d, suspend", Key(), TaskID());
  EndRunning();
  LOG_INFO("keyid: %s, taskID: %d, suspend ok", Key(), TaskID());
}

// Requests no playlist, unlike OnStart; KeepPlaylistFresh does so on the next tick that is due.
void HLSLiveHttpScheduler::OnResume() {
  LOG_INFO("keyid: %s, taskID: %d, resume", Key(), TaskID());
  BeginRunning();
  LOG_INFO("keyid: %s, taskID: %d, resume ok", Key(), TaskID());
}

void HLSLiveHttpScheduler::OnSchedule(int32_t tick) {
  UpdateRemainTime();
  UpdateSpeed();
  LOG_INFO("programID: %s, m_nWatchTime: %d, m_nTotalRemainTime: %d", Key(), m_nWatchTime, GetTotalRemainTime());
  m_cache.ReleaseMemory(false);
  ReportIfDue(tick);
  KeepPlaylistFresh(tick);
  FastDownload();
  SendDebugInfo();
}

void HLSLiveHttpScheduler::KeepPlaylistFresh(int32_t tick) {
  RetryPlaylist();
  const bool ended = m_cache.HasPlaylist();
  // Tick 0 is a multiple of every period, but OnStart has just requested the playlist, hence the
  // test for tick > 0. A request still pending is not doubled.
  if (!ended && !IsPlaylistPending() && tick > 0 && tick % RefreshPeriod() == 0) RefreshPlaylist(kPlaylistTimeouts);
}

// A segment is listed for as long as the window lasts. Two of the longest segments of it are left for the fetch of the
// playlist and that of the segment, so that none slides by unseen; a long window keeps the configured interval.
int32_t HLSLiveHttpScheduler::RefreshPeriod() const {
  const int32_t interval = GlobalConfig::M3u8UpdateInterval();
  return m_nRefreshPeriod > 0 ? std::min(m_nRefreshPeriod, interval) : interval;
}

void HLSLiveHttpScheduler::UpdateM3u8Context(const M3u8Context& playlist) {
  if (playlist.ended) LOG_INFO("programID: %s, m3u8 end list !!!", Key());
  if (!playlist.lsExtInf.empty()) {
    const auto [window, longest] = WindowOf(playlist);
    // Five segments of 6 seconds give 30 - 2 * 6 = 18. A window of 10 seconds with a longest
    // segment of 6 gives -2, which is raised to 1, so that the period stays valid as a divisor in
    // KeepPlaylistFresh. An empty playlist leaves the former period in place.
    m_nRefreshPeriod = static_cast<int32_t>(std::clamp(std::floor(window - 2 * longest), 1.0, double{INT32_MAX}));
  }
  // Counts the step from a playlist without a discontinuity to one with it: no, yes, yes, no, yes
  // adds 2.
  if (playlist.hasDiscontinuity && !m_bInDiscontinuity) ++m_nDiscontinuities;
  m_bInDiscontinuity = playlist.hasDiscontinuity;
  m_cache.UpdateTsList(playlist);
  // The segments that were listed already would otherwise stay with a server that has been left.
  for (const ExtInf& entry : playlist.lsExtInf) m_cache.SetTsUrl(entry.sequenceId, entry.url);
}

void HLSLiveHttpScheduler::FastDownload() {
  // A busy master is left alone, so this path has at most one segment under way; a later tick
  // tries again.
  if (m_master.IsBusy() || !MayRequestSegment()) return;
  const std::vector<TsInfo> next = m_cache.GetUnfinishedTs(1);
  if (next.empty()) return;
  const TsInfo& ts = next.front();
  constexpr ByteRange kWhole;
  if (DownloadWithHttp(m_master, ts, kWhole)) {
    LOG_INFO("programID: %s, http[%d] download ts(%d), range: %d-%d", Key(), m_master.HttpId(), ts.sequenceId,
             kWhole.start, kWhole.end);
  } else {
    LOG_ERROR("programID: %s, taskID: %d, http download ts(%d) failed !!!", Key(), TaskID(), ts.sequenceId);
  }
}

void HLSLiveHttpScheduler::OnHttpComplete(const SegmentResult& result) {
  LOG_INFO("programID: %s, http link(%d) download ts(%d) complete, nDonwloaded: %" PRId64
           ", nElapse: %d ms, avg speed: %.2f KB/S",
           Key(), result.httpId, result.Sequence(), result.downloaded, result.elapse, result.Speed() / 1000.0);
  IScheduler::OnHttpComplete(result);
}

void HLSLiveHttpScheduler::OnHttpFailed(const SegmentResult& result) {
  // Only a refusal marks the segment as empty, and only when the configuration asks for it. Other
  // errors go to the base class with the segment unmarked.
  if (IsRefusal(result.error) && GlobalConfig::Skip404Ts()) m_cache.SetTsEmpty(result.Sequence());
  IScheduler::OnHttpFailed(result);
}

void HLSLiveHttpScheduler::OnReportTime(int32_t kind) {
  Reportor::Instance().AddReport(BeginLiveReport(kind, P2PFlag::HttpOnly));
}

ReportItem HLSLiveHttpScheduler::BeginLiveReport(int32_t kind, P2PFlag flag) {
  ReportItem report = BeginReport(kind, flag);
  // Reading the count also zeroes it, so each report covers the time since the one before.
  // m_bInDiscontinuity is kept, so a break that is still listed is not counted again.
  SetReportItem(report, "flowInterrupt", std::exchange(m_nDiscontinuities, 0));
  return report;
}

}  // namespace zrp2p
