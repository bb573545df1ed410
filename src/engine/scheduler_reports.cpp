// The parts of the statistics reports that the schedulers share.
#include "base/strings.h"
#include "config/shared_state.h"
#include "engine/scheduler.h"

namespace zrp2p {
namespace {

void AddHandshakes(ReportItem& report, const std::string& prefix, const PeerStats::Handshakes& handshakes) {
  SetReportItem(report, prefix + "PunchCount", handshakes.sent);
  SetReportItem(report, prefix + "PunchOkCount", handshakes.answered);
  SetReportItem(report, prefix + "PunchElapse", handshakes.elapse);
}

}  // namespace

ReportItem IScheduler::BeginReport(int32_t kind, P2PFlag flag) {
  const CacheCounters totals = m_cache.GetCounters();
  const FlowRate flow = CalcFlowRate(m_flow, {.http = totals.httpBytes,
                                              .httpRepeated = totals.httpRepeatedBytes,
                                              .p2p = totals.p2pBytes,
                                              .p2pRepeated = totals.p2pRepeatedBytes,
                                              .upload = totals.uploadBytes,
                                              .uploadFromFile = totals.uploadFromFileBytes,
                                              .checkFailed = totals.checkFailedBytes});
  ReportItem report{kind, {{"playID", m_strPlayID}, {"keyID", m_strKey}}};
  AddItems(report, {{"elapse", flow.interval},
                    {"watchTime", ElapsedMs(m_nStartTime) / 1000},
                    {"playableTime", GetTotalRemainTime()},
                    {"http", flow.bytes.http},
                    {"p2p", flow.bytes.p2p},
                    {"upload", flow.bytes.upload},
                    {"uploadFromFile", flow.bytes.uploadFromFile},
                    {"httpRepeated", flow.bytes.httpRepeated},
                    {"p2pRepeated", flow.bytes.p2pRepeated},
                    {"httpSpeed", m_speed.LastSpeeds().http},
                    {"p2pSpeed", m_speed.LastSpeeds().p2p},
                    {"uploadSpeed", m_speed.LastSpeeds().upload},
                    {"httpSpeedAvg", flow.httpSpeed},
                    {"p2pSpeedAvg", flow.p2pSpeed},
                    {"uploadSpeedAvg", flow.uploadSpeed},
                    {"checkFailTimes", m_cache.GetCheckFailedBlockNum()},
                    {"checkSuccTimes", m_cache.GetCheckOkBlockNum()},
                    {"checkFailed", flow.bytes.checkFailed},
                    {"nat", static_cast<int32_t>(SharedState::Nat())},
                    {"p2pFlag", static_cast<int32_t>(flag)},
                    {"taskType", GetTaskType()},
                    {"uploadTestSpeed", SharedState::UploadTestSpeed()}});
  return report;
}

void IScheduler::AddPeerItems(ReportItem& report) {
  const PeerStats stats = m_peers.TakeStats();
  const ByNat<int32_t> pool = m_peers.CountPoolByNat();
  int64_t punches = 0;
  AddHandshakes(report, "direct", stats.direct);
  for (size_t nat = 0; nat < pool.size(); ++nat) {
    const std::string prefix = "nat" + std::to_string(nat);
    SetReportItem(report, prefix + "PeerNum", pool[nat]);
    AddHandshakes(report, prefix, stats.punched[nat]);
    punches += stats.punched[nat].sent;
  }
  AddItems(report, {{"punchCount", punches},
                    {"punchRelayCount", stats.punchesRelayed},
                    {"punchOkCount", 0},
                    {"punchRejectedCount", stats.hellosRefused},
                    {"bitmapReqCount", stats.channels.bitmapRequests},
                    {"bitmapRspCount", stats.channels.bitmapAnswers},
                    {"dataReqCount", stats.channels.piecesRequested},
                    {"dataRspCount", stats.channels.dataAnswers},
                    {"dataRspElapse", 0},
                    {"qrySeedTimes", stats.seedQueries},
                    {"qrySeedOkTimes", stats.seedAnswers},
                    {"hasSeedTimes", stats.answersWithSeeds},
                    {"peerPoolSize", m_peers.PoolSize()},
                    {"connectedPeerNum", m_peers.ConnectedCount()},
                    {"uploadPeerNum", m_uploadPeers.Count()}});
}

void IScheduler::AddItems(ReportItem& report, std::initializer_list<std::pair<std::string_view, int64_t>> items) {
  for (const auto& [key, value] : items) SetReportItem(report, key, value);
}

void IScheduler::ReportStep(HttpStep step) const {
  step.keyId = m_strKey;
  step.playId = m_strPlayID;
  step.taskType = GetTaskType();
  step.switchUrlTimes = m_nUrlSwitchCount;
  ReportHttpStep(step);
}

}  // namespace zrp2p
