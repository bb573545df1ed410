#include "http/reportor.h"

#include <array>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "http/cgi_requester.h"

namespace zrp2p {
namespace {

constexpr int32_t kStepVornId = 3646;
constexpr int32_t kTaskVornId = 3647;
constexpr int32_t kSendTimeoutMs = 3000;

// The keys that the collector expects in every report of a kind. One without a value is 0.
constexpr char kStepDefaults[] =
    "playID= keyID= svrType errCode svrIP= svrPort elapse tryTimes svrRetCode domain= p2pkey=";
constexpr char kTaskDefaults[] =
    "playID= keyID= elapse watchTime playableTime http p2p upload httpRepeated p2pRepeated httpSpeed p2pSpeed "
    "uploadSpeed httpSpeedAvg p2pSpeedAvg uploadSpeedAvg checkFailTimes checkSuccTimes checkFailed nat=5 p2pFlag "
    "nat0PeerNum nat1PeerNum nat2PeerNum nat3PeerNum nat4PeerNum nat5PeerNum "
    "nat0PunchCount nat1PunchCount nat2PunchCount nat3PunchCount nat4PunchCount nat5PunchCount "
    "nat0PunchOkCount nat1PunchOkCount nat2PunchOkCount nat3PunchOkCount nat4PunchOkCount nat5PunchOkCount "
    "nat0PunchElapse nat1PunchElapse nat2PunchElapse nat3PunchElapse nat4PunchElapse nat5PunchElapse "
    "punchCount punchRelayCount punchOkCount bitmapReqCount bitmapRspCount dataReqCount dataRspCount dataRspElapse "
    "qrySeedTimes qrySeedOkTimes connectedPeerNum taskState flowInterrupt taskType";

std::string QueryHead(int32_t kind, uint32_t serial) {
  const bool isStep = kind == kReportStep || kind == kReportServerStatus;
  std::array<char, 1024> head;
  SafeSnprintf(
      head,
      "?VornId=%d&Pwd=%u&osVer=%s&serial=%d&platform=%d&deviceModel=%s&appVer=%s&p2pVer=%s&guid=%s&zv=%s&yb=%s"
      "&clientTime=%d&step=%d",
      isStep ? kStepVornId : kTaskVornId, isStep ? deployment::kCollectorStepAccess : deployment::kCollectorTaskAccess,
      GlobalInfo::OSVersion().c_str(), static_cast<int32_t>(serial), GlobalInfo::PlatformId(),
      GlobalInfo::DeviceModel().c_str(), GlobalInfo::AppVersion().c_str(), kVersion, GlobalInfo::Guid().c_str(),
      GlobalInfo::ZVAccount().c_str(), GlobalInfo::YBOpenID().c_str(), static_cast<int32_t>(UnixTime()), kind);
  return head.data();
}

std::string QueryTail(const ReportItem& item) {
  std::map<std::string, std::string> values = item.values;
  for (const std::string& key : SplitString(item.kind == kReportStep ? kStepDefaults : kTaskDefaults, " ")) {
    const size_t equals = key.find('=');
    values.try_emplace(key.substr(0, equals), equals == std::string::npos ? "0" : key.substr(equals + 1));
  }
  std::string tail;
  for (const auto& [key, value] : values) tail += "&" + key + "=" + value;
  return tail;
}

// Only what would break the request line: the collector takes everything else as it is.
std::string EscapeBlanksAndControls(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == ' ' || HasControlChar({&c, 1})) {
      escaped += Format("%%%02X", c);
    } else {
      escaped += c;
    }
  }
  return escaped;
}

ReportItem StepItem(ServerType type, int32_t tryTimes, platform::Endpoint server, int32_t errorCode,
                    int32_t serverReturnCode, const SvrElapseInfo& elapse) {
  ReportItem item{kReportStep};
  SetReportItem(item, "step", kReportStep);
  SetReportItem(item, "svrType", static_cast<int32_t>(type));
  SetReportItem(item, "tryTimes", tryTimes);
  SetReportItem(item, "svrIP", IpToString(server.ip));
  SetReportItem(item, "svrPort", server.port);
  SetReportItem(item, "errCode", errorCode);
  SetReportItem(item, "svrRetCode", serverReturnCode);
  SetReportItem(item, "dnsElapse", elapse.dnsElapse);
  SetReportItem(item, "connectElapse", elapse.connectElapse);
  SetReportItem(item, "firstRecvElapse", elapse.firstRecvElapse);
  SetReportItem(item, "totalRecvElapse", elapse.totalRecvElapse);
  return item;
}

}  // namespace

void SetReportItem(ReportItem& item, std::string_view key, std::string_view value) {
  item.values[std::string(key)] = value;
}

void SetReportItem(ReportItem& item, std::string_view key, int64_t value) {
  SetReportItem(item, key, std::to_string(value));
}

void ReportServerStep(ServerType type, int32_t tryTimes, platform::Endpoint server, int32_t errorCode,
                      int32_t serverReturnCode, const SvrElapseInfo& elapse) {
  Reportor::Instance().AddReport(StepItem(type, tryTimes, server, errorCode, serverReturnCode, elapse));
}

void ReportHttpStep(const HttpStep& step) {
  ReportItem item =
      StepItem(step.serverType, step.tryTimes, step.server, step.errorCode, step.serverReturnCode, step.elapse);
  SetReportItem(item, "keyID", step.keyId);
  SetReportItem(item, "playID", step.playId);
  SetReportItem(item, "taskType", step.taskType);
  SetReportItem(item, "switchUrlTimes", step.switchUrlTimes);
  SetReportItem(item, "url", UrlEncode(step.url, false));
  SetReportItem(item, "url302", UrlEncode(step.redirectedUrl, false));
  SetReportItem(item, "svrErrorCode", step.serverErrorCode);
  Reportor::Instance().AddReport(std::move(item));
}

void ReportVinfoResult(std::string_view videoId, std::string_view format, int32_t errorCode) {
  ReportItem item{kReportStep};
  SetReportItem(item, "svrType", static_cast<int32_t>(ServerType::VideoInfo));
  SetReportItem(item, "vid", videoId);
  SetReportItem(item, "mformat", format);
  SetReportItem(item, "errCode", errorCode);
  Reportor::Instance().AddReport(std::move(item));
}

FlowRate CalcFlowRate(FlowState& previous, const FlowTotals& totals) {
  const int32_t interval = ElapsedMs(previous.time);
  const auto delta = [&](int64_t FlowTotals::*counter) { return totals.*counter - previous.totals.*counter; };
  const auto bytes = [&](auto counter) { return static_cast<int32_t>(delta(counter)); };
  const auto speed = [&](auto counter) {
    return static_cast<int32_t>(interval > 0 ? delta(counter) / interval * 1000 : 0);
  };
  using T = FlowTotals;
  const FlowRate rate{.interval = interval,
                      .bytes = {bytes(&T::http), bytes(&T::httpRepeated), bytes(&T::p2p), bytes(&T::p2pRepeated),
                                bytes(&T::upload), bytes(&T::uploadFromFile), bytes(&T::checkFailed)},
                      .httpSpeed = speed(&T::http),
                      .p2pSpeed = speed(&T::p2p),
                      .uploadSpeed = speed(&T::upload)};
  previous = {totals, GetTickCountMs()};
  return rate;
}

Reportor& Reportor::Instance() { return publiclib::Singleton<Reportor>(); }

Reportor::Reportor() : ThreadT(this, &Reportor::ReportThread) {}

void Reportor::AddReport(ReportItem item) {
  {
    const std::lock_guard lock(m_queueLock);
    if (m_queue.size() == kMaxQueuedReports) m_queue.pop_front();
    m_queue.push_back(std::move(item));
  }
  Notify();
}

std::optional<ReportItem> Reportor::PopReport() {
  const std::lock_guard lock(m_queueLock);
  if (m_queue.empty()) return std::nullopt;
  ReportItem item = std::move(m_queue.front());
  m_queue.pop_front();
  return item;
}

void Reportor::ReportThread() {
  LOG_INFO("report thread run");
  while (!IsStopping()) {
    if (const auto item = PopReport()) {
      publiclib::RunGuarded("a report", [&] { SendReport(*item); });
    } else {
      Wait(kForever);
    }
  }
  LOG_INFO("report thread exit !!!");
  const std::lock_guard lock(m_queueLock);
  m_queue.clear();
}

void Reportor::SendReport(const ReportItem& item) {
  const std::string query = EscapeBlanksAndControls(QueryHead(item.kind, m_nSerial++) + QueryTail(item));
  size_t length = 0;
  CGIRequester::GetCGIResult(GlobalConfig::pellix_vorn_cgi() + query, {}, length, kSendTimeoutMs);
}

}  // namespace zrp2p
