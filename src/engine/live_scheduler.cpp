/*
 * Adds peers to the HTTP live schedule. A tick first tidies the peers and gives the master fetcher
 * its chance, then, where peers are allowed, collects the missing pieces in m_planner, sorts them,
 * lets the slave fetcher take a run that no peer holds and asks the peers. The thresholds in
 * m_times decide when HTTP steps in, and m_timeRules adjusts them from the measured speeds.
 * Joining and leaving the swarm wrap around the base class's start, stop, suspend and resume.
 */
#include "engine/live_scheduler.h"

#include "base/log.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "p2p/peer_server_for_live.h"

namespace zrp2p {

HLSLiveScheduler::HLSLiveScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls,
                                   CacheManager& cache)
    : HLSLiveHttpScheduler(taskId, type, std::move(key), std::move(urls), cache, &PeerServerForLive::Instance(), true) {
}

// Lifecycle

void HLSLiveScheduler::OnStart() {
  HLSLiveHttpScheduler::OnStart();
  JoinSwarm();
}

void HLSLiveScheduler::OnStop() {
  LeaveSwarm();
  // The base stop calls OnReportTime for the final report, which lands in this class's override
  // and reads the tracker and the peers, so both must still be usable here.
  HLSLiveHttpScheduler::OnStop();
  m_timeRules = {};
}

void HLSLiveScheduler::OnSuspend() {
  LeaveSwarm();
  HLSLiveHttpScheduler::OnSuspend();
}

void HLSLiveScheduler::OnResume() {
  HLSLiveHttpScheduler::OnResume();
  JoinSwarm();
}

void HLSLiveScheduler::JoinSwarm() {
  // SchedulePeers tests the same condition before it calls this again, so a network that comes to
  // allow peers later is still picked up by the tick.
  if (!GlobalInfo::IsP2PAllowedByNetwork()) return;
  // The listener goes in before Start, so that a login which follows at once still reaches
  // OnPeerServerLogin. SchedulePeers may repeat both calls for the same task.
  m_pTracker->AddLoginListener(this);
  m_pTracker->Start();
  ReportLiveResource(true);
}

// Only once: by the time of a later stop another task may be playing the same stream.
void HLSLiveScheduler::LeaveSwarm() {
  if (m_bReported && GlobalInfo::IsP2PAllowedByNetwork()) ReportLiveResource(false);
  m_bReported = false;
}

void HLSLiveScheduler::ReportLiveResource(bool add) {
  const std::vector<std::string> stream{m_strKey};
  const int32_t result =
      add ? m_pTracker->ReportResource(stream, {}, true) : m_pTracker->ReportResource({}, stream, true);
  // Stays false when the add could not be sent, which makes SchedulePeers join again once the
  // tracker is logged in. A withdrawal clears it whatever its result.
  m_bReported = add && result == kPsOk;
}

// The tick

void HLSLiveScheduler::OnSchedule(int32_t tick) {
  UpdateRemainTime();
  UpdateSpeed();
  LOG_INFO(
      "programID: %s, m_nWatchTime: %d, m_nPlayRemainTime: %d, EmergencyTime: %d, SafePlayTime: %d, "
      "m_nLastHttpSpeed: %.2f KB/S, HttpSpeed: %.2f KB/S, P2PSpeed: %.2f KB/S",
      Key(), m_nWatchTime, GetTotalRemainTime(), m_times.emergency, m_times.safe, m_timeRules.LastHttpSpeed() / 1024.0,
      m_speed.LastSpeeds().http / 1024.0, m_speed.LastSpeeds().p2p / 1024.0);
  m_cache.ReleaseMemory(false);
  // The plan is rebuilt on each tick, since the missing pieces and what the peers hold change in
  // between.
  m_planner.Clear();
  m_peers.CheckPunchingPeers();
  m_peers.DeleteUselessPeer();
  m_peers.DeleteClosedPeer();
  ReportIfDue(tick);
  KeepPlaylistFresh(tick);
  // Runs outside the peer condition below, so HTTP keeps serving the stream when peers are
  // switched off or not allowed.
  FastDownload();
  if (IsP2PEnable() && GlobalInfo::IsP2PAllowedByNetwork()) {
    SchedulePeers(tick);
    AdjustEmergencyTime();
    DownloadFromPeers();
  }
  SendDebugInfo();
}

bool HLSLiveScheduler::IsEmergency() const {
  // Without a connected peer only HTTP can deliver, so the highest thresholds stand in. m_times
  // itself is not changed and applies again once a peer connects.
  return (m_peers.ConnectedCount() == 0 ? LiveTimeRules::Highest() : m_times).IsEmergency(GetTotalRemainTime());
}

void HLSLiveScheduler::AdjustEmergencyTime() {
  if (!m_timeRules.AdjustEmergencyTime(m_times, m_speed.LastSpeeds().p2p, m_cache.GetCodeRate())) return;
  LOG_INFO("programID: %s, EmergencyTime: %d, SafePlayTime: %d,m_nLastHttpSpeed:%d , m_iLastFiveP2PAvgSpeed:%d", Key(),
           m_times.emergency, m_times.safe, m_timeRules.LastHttpSpeed(), m_timeRules.AverageP2PSpeed());
}

void HLSLiveScheduler::OnReportTime(int32_t kind) {
  // The login is tested first: without one the report says NotLoggedIn even if peers are still
  // connected.
  const P2PFlag flag = !m_pTracker->IsLoggedIn()       ? P2PFlag::NotLoggedIn
                       : m_peers.ConnectedCount() == 0 ? P2PFlag::NoPeer
                                                       : P2PFlag::InUse;
  ReportItem report = BeginLiveReport(kind, flag);
  AddPeerItems(report);
  Reportor::Instance().AddReport(std::move(report));
}

// Peers

void HLSLiveScheduler::SchedulePeers(int32_t tick) {
  // A report that could not be sent, or a tracker that was stopped while the network allowed no peers.
  if (!m_pTracker->IsStarted() || (!m_bReported && m_pTracker->IsLoggedIn())) JoinSwarm();
  // Tick 0 counts as due here and for the seed query, unlike in KeepPlaylistFresh. The intervals
  // are divisors and must not be 0.
  if (tick % GlobalConfig::ExchangeBitmapInterval() == 0) m_peers.RequestBitmaps(m_cache.GetLastCompletedSequenceID());
  m_peers.ExpireRequests();
  if (tick % GlobalConfig::QuerySeedInterval() == 0 && m_peers.PoolSize() < GlobalConfig::MaxPeerPoolNum()) {
    m_peers.QuerySeed(m_strKey, *this);
  }
  // Connecting is tried on each tick while there is room, whereas the pool that feeds it is filled
  // only at the query interval.
  if (m_peers.ConnectedCount() < GlobalConfig::MaxConnectedPeerNum()) m_peers.ConnectPeer(true);
}

void HLSLiveScheduler::DownloadFromPeers() {
  if (m_peers.ConnectedCount() == 0) return;
  // The order matters: the sort needs the collected pieces, and both the HTTP pick and the peer
  // requests work from the sorted plan.
  CollectMissingPieces();
  m_planner.SortRarestFirst();
  // With an emergency time of 10 and a safe time of 20, 15 seconds left let HTTP fetch an unheld
  // run. At 5 the rescue in FastDownload applies instead, and at 30 the pieces are left to the
  // peers.
  if (m_times.IsBetweenEmergencyAndSafe(GetTotalRemainTime())) HttpUnheldPieces();
  RequestFromPeers();
}

// HTTP

void HLSLiveScheduler::HttpUnheldPieces() {
  // The slave is a fetcher of its own, so this run can go on beside a rescue by the master.
  if (m_slave.IsBusy() || !MayRequestSegment()) return;
  if (const auto run = m_planner.PickUnheldRun()) DownloadPieces(m_slave, *run);
}

void HLSLiveScheduler::DownloadPieces(SegmentFetcher& fetcher, const PiecePlanner::Range& run) {
  const auto ts = m_cache.GetTsInfo(run.sequence);
  if (!ts || !DownloadWithHttp(fetcher, *ts, run.bytes)) return;
  LOG_INFO("programID: %s, http[%d] download ts(%d), range: %d-%d, length: %d", Key(), fetcher.HttpId(), run.sequence,
           run.bytes.start, run.bytes.end, LengthOf(run.bytes));
}

void HLSLiveScheduler::FastDownload() {
  if (m_master.IsBusy() || !MayRequestSegment()) return;
  // An expired segment is fetched however much time remains; any other unfinished one has to wait
  // for an emergency.
  std::vector<TsInfo> next = m_cache.GetExpiredUnfinishedTs(1);
  if (next.empty() && IsEmergency()) next = m_cache.GetUnfinishedTs(1);
  if (next.empty()) return;
  const TsInfo& ts = next.front();
  const std::optional<ByteRange> robbed = m_planner.GetRequestedRange(ts.sequenceId);
  // A range already requested from peers is fetched over HTTP as it stands; without one the
  // segment's own HTTP range is used.
  const ByteRange range = robbed.value_or(ts.httpRange);
  // An open range here means that the slave is fetching all that is missing.
  if (range.end < 0 && m_slave.IsFetching(ts.sequenceId)) return;

  const bool started = TakeOverWithHttp(m_master, ts, range);
  LOG_INFO("programID: %s, http[%d] %sdownload ts(%d), range: %d-%d, length: %d %s", Key(), m_master.HttpId(),
           robbed ? "rob p2p pieces, " : "", ts.sequenceId, range.start, range.end, LengthOf(range),
           started ? "ok" : "failed !!!");
}

// The CDN's word holds, and the request goes on.
bool HLSLiveScheduler::OnHttpFileSize(int32_t httpId, int32_t sequence, int64_t size) {
  const int32_t listed = m_cache.GetTsFileSize(sequence);
  LOG_INFO("programID: %s, http link(%d) get ts(%d) file size: %" PRId64 ", m3u8 ts size: %d", Key(), httpId, sequence,
           size, listed);
  if (size != listed) {
    LOG_ERROR("programID: %s, ts(%d) size is wrong !!! cdn return ts size: %" PRId64 ", m3u8 ts size: %d", Key(),
              sequence, size, listed);
  }
  return true;
}

void HLSLiveScheduler::OnHttpComplete(const SegmentResult& result) {
  // A small download says more about the delay of the connection than about its speed, so it does
  // not feed the time rules.
  if (result.downloaded >= GlobalConfig::MinCalDownloadSize()) {
    m_timeRules.OnHttpSpeed(result.Speed(), m_cache.GetCodeRate());
  }
  HLSLiveHttpScheduler::OnHttpComplete(result);
}

void HLSLiveScheduler::OnHttpFailed(const SegmentResult& result) {
  m_timeRules.OnHttpFailed(m_times);
  HLSLiveHttpScheduler::OnHttpFailed(result);
}

}  // namespace zrp2p
