#include "p2p/upload_tester.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/shared_state.h"
#include "http/dns_thread.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

using publiclib::TcpLayer;

constexpr int32_t kMaxRetries = 3;
constexpr int32_t kConnectTimeoutMs = 3000;
constexpr int32_t kRecvTimeoutMs = 30000;
constexpr int64_t kMaxAnswerBytes = 32768;

// A server that asks for more than the limit gets the usual amount.
constexpr uint32_t kDurationLimitMs = 15000;
constexpr uint32_t kUsualDurationMs = 10000;
constexpr uint32_t kSizeLimit = 20 << 20;
constexpr uint32_t kUsualSize = 10 << 20;

constexpr size_t kFillerSize = 512 << 10;
constexpr size_t kLastFillerSize = 50 << 10;

// The links carry no word of their own for the log lines to show.
constexpr int64_t kNoUserData = 0;

void ApplySpeed(int32_t speed) {
  const int32_t perChannel = GlobalConfig::PeerOwnSpeed();
  if (perChannel <= 0) return;
  SharedState::UploadTestSpeed.Set(speed);
  SharedState::MaxUploadChannels.Set(std::min(std::max(speed / perChannel, GlobalConfig::MinTaskUploadChannelNum()),
                                              GlobalConfig::MaxUploadChannelNum()));
}

// The server's number may be anything, or none.
int32_t ToSpeed(double speed) { return speed > 0 ? static_cast<int32_t>(std::min<double>(speed, INT32_MAX)) : 0; }

}  // namespace

UploadTester& UploadTester::Instance() { return publiclib::Singleton<UploadTester>(); }

void UploadTester::UploadThread() {
  LOG_INFO("[UploadTest] thread start !!!");
  LoadUploadTestInfo();
  if (const int32_t speed = GetLocalUploadSpeed(SharedState::LocalAddress().ip); speed > 0) {
    ApplySpeed(speed);
    LOG_INFO("[UploadTest] upload test is done before, speed: %d, maxUploadNum: %d, maxConnectNum: %d, exit thread.",
             speed, SharedState::MaxUploadChannels(), GlobalConfig::MaxConnectedPeerNum());
    return;
  }

  m_server = {0, static_cast<uint16_t>(GlobalConfig::UploadTestPort())};
  m_nRetryTimes = 0;
  m_nUin = 0;
  m_bDataSent = false;
  if (Connect()) RunTest();
  m_link.Destroy();
}

void UploadTester::LoadUploadTestInfo() {
  if (const int error = m_results.Load()) {
    LOG_INFO("[UploadTest] fopen failed, szPsInfoPath: %s, errno: %d", m_results.Path().c_str(), error);
  }
  for (const UploadTestInfo& result : m_results.Records()) {
    LOG_INFO("[UploadTest] speed: %d, localSaveTime: %" PRId64 ", localIp: %u", result.value, result.saveTime,
             result.ip);
  }
}

void UploadTester::SaveUploadTestInfo() const {
  if (const int error = m_results.Save()) {
    LOG_INFO("[UploadTest] fopen failed, szPsInfoPath: %s, errno: %d", m_results.Path().c_str(), error);
    return;
  }
  for (const UploadTestInfo& saved : m_results.Records()) {
    LOG_INFO("[UploadTest] speed:%d, localSaveTime:%" PRId64 ", localIp:%u", saved.value, saved.saveTime, saved.ip);
  }
}

int32_t UploadTester::GetLocalUploadSpeed(uint32_t localIp) {
  const auto describe = [](const UploadTestInfo& result) {
    return Format("speed: %d, localSaveTime: %" PRId64 ", localIp: %u", result.value, result.saveTime, result.ip);
  };
  int32_t speed = 0;
  const std::optional<UploadTestInfo> stored = m_results.Find(localIp);
  if (stored && stored->IsOlderThan(GlobalConfig::UploadTestInterval())) {
    LOG_INFO("[UploadTest] upload test speed save expired, delete %s", describe(*stored).c_str());
    m_results.Remove(localIp);
  } else if (stored) {
    LOG_INFO("[UploadTest] upload test speed hit, %s", describe(*stored).c_str());
    speed = stored->value;
  }
  if (const auto dropped = m_results.RemoveSurplus(GlobalConfig::UploadTestSaveNum(), localIp)) {
    LOG_INFO("[UploadTest] Upload Test num over 10, delete %s", describe(*dropped).c_str());
    SaveUploadTestInfo();
  }
  return speed;
}

bool UploadTester::Connect() {
  while (true) {
    const bool started = CreateConnection() == kUploadTestOk;
    if (started) {
      const std::optional<int32_t> result = AwaitConnect();
      m_elapse.dnsElapse = ElapsedMs(m_nStepStart);
      if (result == publiclib::kTcpOk) return true;
    }
    if (IsStopping()) return false;
    if (MayRetry()) continue;

    if (started) {
      LOG_INFO("[UploadTest] connect failed m_nRetryTimes: %d", m_nRetryTimes);
    } else {
      LOG_INFO("[UploadTest] upload failed m_nRetryTimes: %d.", m_nRetryTimes);
    }
    ReportStep(started ? kUploadTestConnectFailed : kUploadTestUnreachable);
    return false;
  }
}

UploadTestCode UploadTester::CreateConnection() {
  m_nStepStart = GetTickCountMs();
  const std::vector<uint32_t> addresses = DnsThread::Instance().Resolve(GlobalConfig::UploadTestHost());
  m_elapse.dnsElapse = ElapsedMs(m_nStepStart);
  if (addresses.empty()) {
    LOG_INFO("[UploadTest] dns failed !!! elapse = %d ms", m_elapse.dnsElapse);
    return kUploadTestDnsFailed;
  }
  m_server.ip = addresses.front();
  LOG_INFO("[UploadTest] dns ok, ip = %s, elapse = %d ms", IpToString(m_server.ip).c_str(), m_elapse.dnsElapse);

  const auto lock = TcpLayer::Lock();
  m_inbox = {};
  if (!m_link.Create()) {
    LOG_INFO("[UploadTest] tcp link create failed !!!");
    ReportStep(kUploadTestNoLink);
    return kUploadTestNoLink;
  }
  m_nStepStart = GetTickCountMs();
  if (m_link.Connect(m_server, kConnectTimeoutMs) != publiclib::kTcpOk) {
    LOG_INFO("[UploadTest] tcp link connect failed !!!");
    ReportStep(kUploadTestConnectFailed);
    return kUploadTestConnectFailed;
  }
  return kUploadTestOk;
}

void UploadTester::RunTest() {
  SendLogin();
  while (const std::optional<CVideoPacket> packet = AwaitFrame()) {
    if (packet->body.head.command == PacketCommand::UploadTestLogin) {
      const auto answer = kor::Decode<UploadTestLoginRsp>(packet->payload());
      if (answer && !OnLoginRsp(*answer)) return;
    } else if (packet->body.head.command == PacketCommand::UploadTestData) {
      if (const auto answer = kor::Decode<UploadTestResultRsp>(packet->payload())) return OnResultRsp(*answer);
    }
  }
}

UploadTestCode UploadTester::SendLogin() {
  m_nStepStart = GetTickCountMs();
  int64_t sent = 0;
  const Bytes frame = CVideoPacket::MakeFrame(PacketCommand::UploadTestLogin, kor::Encode(UploadTestReq{}), m_nUin);
  return SendFrame(frame, sent) ? kUploadTestOk : kUploadTestLoginNotSent;
}

bool UploadTester::OnLoginRsp(const UploadTestLoginRsp& answer) {
  m_nUin = static_cast<uint32_t>(answer.uin);
  LOG_INFO("[UploadTest] login rsp: %d, ret_uin = %" PRId64 ", duration = %u, max_size = %u", answer.ret, answer.uin,
           answer.durationMs, answer.maxBytes);
  switch (answer.ret) {
    case UploadTestLoginRsp::kAccepted:
      // A server that accepts again and again gets the data once.
      if (!std::exchange(m_bDataSent, true)) SendDataToServer(answer.durationMs, answer.maxBytes);
      return true;
    case UploadTestLoginRsp::kRefused:
      if (MayRetry()) {
        SendLogin();
        return true;
      }
      LOG_INFO("[UploadTest] login Failed");
      ReportStep(kUploadTestLoginRefused);
      return false;
    case UploadTestLoginRsp::kBusy:
      LOG_INFO("[UploadTest] login Server Busy");
      ReportStep(kUploadTestBusyOrClosed);
      return false;
    default: LOG_INFO("[UploadTest] login Failed Default"); return false;
  }
}

void UploadTester::SendDataToServer(uint32_t durationMs, uint32_t maxBytes) {
  if (durationMs > kDurationLimitMs) durationMs = kUsualDurationMs;
  if (maxBytes > kSizeLimit) maxBytes = kUsualSize;
  const auto dataFrame = [this](bool last, size_t size) {
    const UploadTestData data{last, std::string(size, 'A')};
    return CVideoPacket::MakeFrame(PacketCommand::UploadTestData, kor::Encode(data), m_nUin);
  };

  const Bytes frame = dataFrame(false, kFillerSize);
  const uint64_t start = GetTickCountMs();
  int64_t sent = 0;
  bool whole = true;
  while (whole && ElapsedMs(start) < int64_t{durationMs} && sent < maxBytes) whole = SendFrame(frame, sent);
  // After half a frame the server could not find the start of another.
  if (whole) SendFrame(dataFrame(true, kLastFillerSize), sent);

  const double seconds = ElapsedMs(start) / 1000.0;
  const double kib = static_cast<double>(sent) / 1024;
  LOG_INFO("[UploadTest] send client speed: %d", static_cast<int>(kib / std::max(seconds, 1.0)));
  LOG_INFO("[UploadTest] time cost: %.2lfs", seconds);
  LOG_INFO("[UploadTest] send total: %.2lfMB", kib / 1024);
}

void UploadTester::OnResultRsp(const UploadTestResultRsp& answer) {
  m_elapse.dnsElapse = ElapsedMs(m_nStepStart);
  if (!answer.success) {
    ReportStep(kUploadTestFailed);
    LOG_INFO("[UploadTest] Recv Error");
    return;
  }
  const UploadTestInfo result{ToSpeed(answer.speed), UnixTime(), SharedState::LocalAddress().ip};
  ApplySpeed(result.value);
  m_results.Add(result);
  LOG_INFO("[UploadTest] upload test success, localip: %u, localSaveTime: %" PRId64
           ", speed: %d, maxUploadNum: %d, maxConnectNum: %d",
           result.ip, result.saveTime, result.value, SharedState::MaxUploadChannels(),
           GlobalConfig::MaxConnectedPeerNum());
  ReportStep(kUploadTestOk);
  SaveUploadTestInfo();
}

std::optional<int32_t> UploadTester::AwaitConnect() {
  for (; !IsStopping(); Wait(kForever)) {
    const auto lock = TcpLayer::Lock();
    if (m_inbox.connectResult) return m_inbox.connectResult;
    if (m_inbox.failure) return publiclib::kTcpConnectFailed;
  }
  return std::nullopt;
}

std::optional<CVideoPacket> UploadTester::AwaitFrame() {
  for (; !IsStopping(); Wait(kForever)) {
    const auto lock = TcpLayer::Lock();
    while (const size_t length = CVideoPacket::WholeFrameLength(m_inbox.stream.Data())) {
      CVideoPacket packet;
      packet.setRawData(m_inbox.stream.Data().first(length));
      m_inbox.stream.Consume(length);
      const CVideoPacket::Result result = packet.decode();
      if (result == CVideoPacket::kOk) return packet;
      LOG_INFO("[UploadTest] decode failed ret: %d", result);
    }
    // A link that failed while sending tells nothing more.
    if (m_link.GetState() == publiclib::TcpState::SendFailed) Fail(kUploadTestLinkError);
    if (m_inbox.failure) {
      ReportFailure(*m_inbox.failure);
      break;
    }
  }
  return std::nullopt;
}

void UploadTester::ReportFailure(UploadTestCode code) const {
  if (code == kUploadTestResultTimeout && m_nUin == 0) {
    LOG_INFO("[UploadTest] Login Time out");
    code = kUploadTestLoginTimeout;
  } else if (code == kUploadTestResultTimeout) {
    LOG_INFO("[UploadTest] Recv Time out");
  }
  ReportStep(code);
}

bool UploadTester::SendFrame(ByteSpan frame, int64_t& total) {
  do {
    const int32_t sent = IsStopping() ? 0 : m_link.Send(frame);
    if (sent < 1) return false;
    total += sent;
    frame = frame.subspan(sent);
  } while (!frame.empty());
  return true;
}

bool UploadTester::MayRetry() { return m_nRetryTimes < kMaxRetries && ++m_nRetryTimes > 0; }

void UploadTester::ReportStep(UploadTestCode code) const {
  ReportServerStep(ServerType::UploadTest, m_nRetryTimes, m_server, code, 0, m_elapse);
}

// The link's events, on the TCP thread.

void UploadTester::OnConnect(int32_t result) {
  if (result == publiclib::kTcpOk) {
    m_link.SetRemainBytes(kMaxAnswerBytes);
    m_link.SetRecvTimeout(kRecvTimeoutMs);
  }
  m_inbox.connectResult = result;
  Notify();
}

void UploadTester::OnRecv(int32_t result, ByteSpan data) {
  m_inbox.stream.Append(data);
  // Once the expected bytes are there the link is neither read nor timed.
  if (result != publiclib::kTcpOk || m_link.GetState() == publiclib::TcpState::AllReceived) {
    Fail(kUploadTestResultTimeout);
  }
  Notify();
}

void UploadTester::OnError(int32_t code) {
  LOG_INFO("[UploadTest] error userData: %" PRId64 ", errCode: %d", kNoUserData, code);
  Fail(kUploadTestLinkError);
}

void UploadTester::OnClose() {
  LOG_INFO("[UploadTest] onrecv close!, userData: %" PRId64 ", bClosedByServer: %d", kNoUserData, 1);
  Fail(kUploadTestBusyOrClosed);
}

// Destroying the link also ends a push that is under way.
void UploadTester::Fail(UploadTestCode code) {
  m_inbox.failure = code;
  m_link.Destroy();
  Notify();
}

}  // namespace zrp2p
