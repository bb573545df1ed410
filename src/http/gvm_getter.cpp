#include "http/gvm_getter.h"

#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "wire/video_packet.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

using publiclib::TcpLayer;

constexpr int32_t kTimeoutMs = 3000;

}  // namespace

GVMGetter::GVMGetter(GVMListener* listener)
    : m_pListener(listener),
      m_link(this,
             {&GVMGetter::OnGVMConnect, &GVMGetter::OnGVMRecvData, &GVMGetter::OnGVMError, &GVMGetter::OnGVMClose}),
      m_dns(&TcpLayer::Lock, [this](const DnsAnswer& answer) { OnDnsReturn(answer); }) {}

int32_t GVMGetter::GetResourceGvm(const std::string& resourceId, int32_t fileIndex, int32_t tsIndex) {
  const auto lock = TcpLayer::Lock();
  if (m_state.working) return kGvmOk;
  if (resourceId.empty()) return kGvmNoResourceId;
  m_request = {.resourceId = resourceId, .fileIndex = fileIndex, .tsIndex = tsIndex};
  m_state = {.working = true};
  LOG_INFO("[GVMGetter] resID: %s, fileIndex:%d, tsIndex:%d", resourceId.c_str(), fileIndex, tsIndex);
  const int32_t result = ConnectGVMServer();
  if (result != kGvmOk) EndRequest();
  return result;
}

void GVMGetter::Close() {
  const auto lock = TcpLayer::Lock();
  EndRequest();
  m_state.elapse = {};
}

GVMState GVMGetter::State() const {
  const auto lock = TcpLayer::Lock();
  return m_state;
}

int32_t GVMGetter::ConnectGVMServer() {
  if (!m_link.Create()) {
    LOG_INFO("[GVMGetter] create tcpLink failed !!!");
    return kGvmCreateLinkFailed;
  }
  m_state.server.port = static_cast<uint16_t>(GlobalConfig::GVMServerPort());
  const std::string host = GlobalConfig::GVMServerHost();
  const auto ip = m_dns.Resolve(host);
  if (!ip) {
    LOG_INFO("[GVMGetter] create dns request ok, host: %s, m_nDnsRequestID = %d", host.c_str(), m_dns.RequestId());
    return kGvmOk;
  }
  LOG_INFO("[GVMGetter] dns ok, host:%s, ip: %s, port: %u", host.c_str(), IpToString(*ip).c_str(), m_state.server.port);
  if (ConnectAddress(*ip)) return kGvmOk;
  LOG_INFO("[GVMGetter] connect %s failed !!!", ServerText().c_str());
  return kGvmConnectFailed;
}

bool GVMGetter::ConnectAddress(uint32_t ip) {
  m_state.server.ip = ip;
  m_nStepStartTime = GetTickCountMs();
  if (m_link.Connect(m_state.server, kTimeoutMs) != publiclib::kTcpOk) return false;
  LOG_INFO("[GVMGetter] try to connect %s ok", ServerText().c_str());
  return true;
}

void GVMGetter::SendGVMRequest() {
  CVideoPacket packet;
  packet.body.head = {.clientId = SharedState::Uin(),
                      .command = PacketCommand::Torrent,
                      .platform = GlobalInfo::PlatformId(),
                      .sendTime = static_cast<int64_t>(GetTickCountMs())};
  packet.setPayload(kor::Encode(m_request));
  if (packet.encode() != CVideoPacket::kOk) {
    LOG_INFO("[GVMGetter] videoPackage.encode() failed !!!");
    return Finish(kGvmEncodeFailed);
  }
  const char* resourceId = m_request.resourceId.c_str();
  if (m_link.Send(packet.frame()) != std::ssize(packet.frame())) {
    LOG_INFO("[GVMGetter] send %s gvm req %s failed !!!", resourceId, ServerText().c_str());
    return Finish(kGvmSendFailed);
  }
  LOG_INFO("[GVMGetter] send %s.%d gvm req to %s ok", resourceId, m_request.fileIndex, ServerText().c_str());
  m_nStepStartTime = GetTickCountMs();
  m_link.SetRecvTimeout(kTimeoutMs);
}

// A frame with a wrong marker is never decoded: its request ends by the time-out, or when no frame could be that long.
void GVMGetter::HandleGVMRecvData(ByteSpan data) {
  m_received.insert(m_received.end(), data.begin(), data.end());
  CVideoPacket packet;
  if (m_received.size() <= CVideoPacket::kMaxFrameSize) {
    packet.setRawData(ByteSpan(m_received).first(CVideoPacket::WholeFrameLength(m_received)));
    if (!packet.check()) return;
  }
  if (packet.decode() != CVideoPacket::kOk) {
    LOG_INFO("[GVMGetter] videopacket decode failed !!!");
    return Finish(kGvmDecodeFailed);
  }
  m_state.elapse.firstRecvElapse = ElapsedMs(m_nStepStartTime);
  if (packet.body.head.command != PacketCommand::Torrent) return Finish(kGvmWrongCommand);
  Finish(kGvmOk, packet.payload());
}

// The link goes first, so that its time-out or its close cannot fail a request that has been answered.
void GVMGetter::Finish(int32_t error, ByteSpan payload) {
  EndRequest();
  m_state.lastError = error;
  m_pListener->OnGvmReturn(error, payload);
}

void GVMGetter::EndRequest() {
  m_dns.Cancel();
  m_link.Destroy();
  m_received = Bytes();
  m_state.working = false;
}

std::string GVMGetter::ServerText() const {
  return Format("%s:%u", IpToString(m_state.server.ip).c_str(), m_state.server.port);
}

void GVMGetter::OnDnsReturn(const DnsAnswer& answer) {
  m_state.elapse.dnsElapse = answer.elapse;
  LOG_INFO("[GVMGetter] dns return, requestID = %d, errCode = %d, ip = %s, elpase = %d ms", answer.requestId,
           answer.error, IpToString(answer.ip).c_str(), answer.elapse);
  if (answer.error != 0) {
    LOG_INFO("[GVMGetter] dns failed !!! elapse: %d ms", answer.elapse);
    return Finish(kGvmDnsFailed);
  }
  if (ConnectAddress(answer.ip)) return;
  LOG_INFO("[GVMGetter] try to connect %s failed !!!", ServerText().c_str());
  Finish(kGvmConnectFailed);
}

void GVMGetter::OnGVMConnect(int32_t result) {
  const int32_t elapse = m_state.elapse.connectElapse = ElapsedMs(m_nStepStartTime);
  if (result != publiclib::kTcpOk) {
    LOG_INFO("[GVMGetter] connect %s failed !!! errCode: %d, elapse: %d ms, times: 0", ServerText().c_str(), result,
             elapse);
    return Finish(kGvmConnectTimeout);
  }
  LOG_INFO("[GVMGetter] connect %s ok, elapse: %d ms", ServerText().c_str(), elapse);
  SendGVMRequest();
}

void GVMGetter::OnGVMRecvData(int32_t result, ByteSpan data) {
  if (result == publiclib::kTcpOk) return HandleGVMRecvData(data);
  LOG_INFO("[GVMGetter] recv failed !!! errCode: %d, recv failed, times: 0", result);
  Finish(kGvmRecvFailed);
}

void GVMGetter::OnGVMError(int32_t code) {
  LOG_INFO("[GVMGetter] error occurred !!! errCode: %d, times: 0", code);
  Finish(kGvmLinkError);
}

void GVMGetter::OnGVMClose() {
  LOG_INFO("[GVMGetter] tcplink closed, close by server = true !!! m_bIsWorking = %s", BoolText(m_state.working));
  Finish(kGvmClosedByServer);
}

}  // namespace zrp2p
