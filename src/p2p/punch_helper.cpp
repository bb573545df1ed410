#include "p2p/punch_helper.h"

#include "base/host_calls.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "config/shared_state.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/peer_messages.h"
#include "p2p/peer_server.h"

namespace zrp2p {
namespace {

constexpr int32_t kTickMs = 1000;
constexpr uint32_t kInvalidIp = 0xFFFFFFFF;
constexpr uint32_t kFirstMulticastIp = 0xE0000000;

constexpr char kLoginTopic[] = "punch login";
constexpr char kHeartbeatTopic[] = "punch heartbeat";
std::string RelayTopic(int32_t channelId) { return Format("punch relay %d", channelId); }

// Nothing unless the two name one host and a port.
std::optional<Endpoint> ParseAddress(std::string_view ipText, int32_t port) {
  const uint32_t ip = ParseIp(ipText).value_or(kInvalidIp);
  if (ip == 0 || ip >= kFirstMulticastIp || port < 1 || port > UINT16_MAX) return std::nullopt;
  return Endpoint{ip, static_cast<uint16_t>(port)};
}

}  // namespace

PunchHelper::PunchHelper(PeerServer& owner)
    : m_owner(owner),
      m_timer(this, &PunchHelper::OnTimer, kTickMs),
      m_dns(&publiclib::UdpService::Lock, [this](const DnsAnswer& answer) { OnDnsReturn(answer); }) {}

void PunchHelper::Start() {
  LOG_INFO("[PunchHelper] Start");
  // A restart keeps the last server's address until the name is resolved again: the tracker's heartbeat names it.
  m_server = {m_server.ip, GlobalConfig::PunchServerPort()};
  if (m_login.countdown == 0) m_login.countdown = GlobalConfig::PunchLoginInterval();
  m_timer.Start();
  Login();
}

void PunchHelper::Stop() {
  Pause();
  StopListening();
  m_server = {};
  m_peerSessions.clear();
}

// Answers to relay requests still under way keep reaching their channels.
void PunchHelper::Restart() {
  Pause();
  Start();
}

void PunchHelper::Pause() {
  LOG_INFO("[PunchHelper] Stop");
  m_timer.Stop();
  SendLogoutMsg();
  m_state = State::NotLoggedIn;
  m_dns.Cancel();
}

int32_t PunchHelper::SendRelayMsg(int32_t channelId, int64_t targetUin, Endpoint server,
                                  std::optional<Endpoint> through) {
  if (!through && !server.IsSet()) return kPunchRelayNotSent;
  const Endpoint own = SharedState::PublicAddress();
  const PunchRelayReq request{.head = PunchProtocolHead::For(PunchCommand::RelayReq),
                              .channelId = channelId,
                              .serverIp = IpToString(server.ip),
                              .serverPort = server.port,
                              .targetUin = static_cast<uint32_t>(targetUin),
                              .requesterIp = IpToString(own.ip),
                              .requesterPort = own.port};
  const Endpoint to = through ? *through : GetPeerSession(server);
  if (!SendToServer(kor::Encode(request), to, through ? "" : RelayTopic(channelId))) {
    LOG_ERROR("[%s] send relay req(uin: %" PRId64 ") to punch(%s:%u) failed !!!",
              through ? "PeerServer" : "PunchHelper", targetUin, request.serverIp.c_str(), server.port);
    return kPunchRelayNotSent;
  }
  if (!through) ++m_counters.relayTimes;
  return kPunchOk;
}

Endpoint PunchHelper::GetPeerSession(Endpoint server) {
  if (IsOwnServer(server)) return m_server;
  std::erase(m_peerSessions, server);
  m_peerSessions.push_back(server);
  if (m_peerSessions.size() > kMaxPeerSessions) m_peerSessions.pop_front();
  BindSessions();
  return server;
}

void PunchHelper::BindSessions() {
  std::vector<Endpoint> servers(m_peerSessions.begin(), m_peerSessions.end());
  servers.push_back(m_server);
  ListenTo(servers);
}

void PunchHelper::ReportStep(ServerType type, int32_t tryTimes, int32_t errCode, int32_t svrRetCode) {
  ReportServerStep(type, tryTimes, m_server, errCode, svrRetCode, std::exchange(m_elapse, {}));
}

uint32_t PunchHelper::ShortUin() const { return static_cast<uint32_t>(m_owner.Uin()); }

// Logging in and staying so.

void PunchHelper::OnTimer(int32_t fireCount) {
  const auto lock = publiclib::UdpService::Lock();
  if (m_state == State::LoggedIn) {
    CheckHeartbeat(fireCount);
  } else {
    CheckLoginState();
  }
}

void PunchHelper::CheckHeartbeat(int32_t fireCount) {
  if (!m_heartbeat.IsOutstanding()) {
    if (fireCount % GlobalConfig::PunchHeartbeatInterval() == 0) SendHeartBeatMsg();
    return;
  }
  if (!m_heartbeat.IsLate(GlobalConfig::PunchHeartbeatTimeout())) return;

  if (++m_heartbeat.failures <= GlobalConfig::PunchMaxNotHeartbeatTimes()) {
    LOG_ERROR("[PunchHelper] heartbeat failed, send heartbeat again");
    SendHeartBeatMsg();
    return;
  }
  ReportStep(ServerType::Punch, 0, kPunchHeartbeatsLost, 0);
  LOG_ERROR("[PunchHelper] heartbeat failed times %d, login again", m_heartbeat.failures);
  m_login.countdown = GlobalConfig::PunchLoginInterval();
  Login();
}

void PunchHelper::CheckLoginState() {
  if (m_login.IsLate(GlobalConfig::PunchLoginTimeout())) {
    if (m_state == State::Redirected) {
      ReportStep(ServerType::Punch, m_login.attempts, kPunchLoginTimeoutAfterRedirect, 0);
    } else {
      ReportStep(ServerType::PunchEntry, m_login.attempts, kPunchLoginTimeout, 0);
    }
    m_login.Clear();
  }
  if (m_login.Tick(GlobalConfig::PunchLoginInterval(), GlobalConfig::PunchMaxLoginInterval())) {
    LOG_INFO("[PunchHelper] login again, m_nLoginInterval: %d", m_login.countdown);
    Login();
  }
}

int32_t PunchHelper::Login() {
  m_heartbeat = {};
  m_state = State::NotLoggedIn;
  const std::string host = GlobalConfig::PunchServerHost();
  if (const std::optional<uint32_t> ip = m_dns.Resolve(host)) {
    m_elapse.dnsElapse = 0;
    LOG_INFO("[PunchHelper] dns ok, host: %s, ip: %s, port: %u", host.c_str(), IpToString(*ip).c_str(),
             GlobalConfig::PunchServerPort());
    return LoginAt(*ip);
  }
  LOG_DEBUG("[PunchHelper] create dns request ok, host: %s, requestID = %d", host.c_str(), m_dns.RequestId());
  return kPunchOk;
}

void PunchHelper::OnDnsReturn(const DnsAnswer& answer) {
  m_elapse.dnsElapse = answer.elapse;
  LOG_INFO("[PunchHelper] dns return, requestID = %d, errCode = %d, ip = %s, elpase = %d ms", answer.requestId,
           answer.error, IpToString(answer.ip).c_str(), answer.elapse);
  if (answer.error == 0 && m_state == State::NotLoggedIn) LoginAt(answer.ip);
}

int32_t PunchHelper::LoginAt(uint32_t ip) {
  m_server = {ip, GlobalConfig::PunchServerPort()};
  BindSessions();
  ++m_login.attempts;
  return SendLoginMsg();
}

int32_t PunchHelper::SendLoginMsg() {
  const PunchLoginReq request{PunchProtocolHead::For(PunchCommand::Login), ShortUin()};
  if (!SendToServer(kor::Encode(request), m_server, kLoginTopic)) {
    LOG_ERROR("[PunchHelper] send login req to punch server(%s:%u) failed !!!", IpToString(m_server.ip).c_str(),
              m_server.port);
    return kPunchLoginNotSent;
  }
  m_login.OnSent();
  LOG_INFO("[PunchHelper] send login req to punch server(%s:%u) ok", IpToString(m_server.ip).c_str(), m_server.port);
  return kPunchOk;
}

int32_t PunchHelper::SendLogoutMsg() {
  if (!IsLoggedIn()) return kPunchNotLoggedIn;
  // The owner may have been given another uin since the login.
  const PunchLoginReq request{PunchProtocolHead::For(PunchCommand::Logout), m_nLoggedInUin};
  if (!SendToServer(kor::Encode(request), m_server)) {
    LOG_ERROR("[PunchHelper] send logout req to punch server failed !!!");
    return kPunchLogoutNotSent;
  }
  LOG_INFO("[PunchHelper] send logout req to punch server ok");
  return kPunchOk;
}

int32_t PunchHelper::SendHeartBeatMsg() {
  if (!IsLoggedIn()) return kPunchNotLoggedIn;
  const PunchHeartBeatReq request{PunchProtocolHead::For(PunchCommand::Heartbeat), ShortUin()};
  if (!SendToServer(kor::Encode(request), m_server, kHeartbeatTopic)) {
    LOG_ERROR("[PunchHelper] send heartbeat to punch server(%s:%u) failed !!!", IpToString(m_server.ip).c_str(),
              m_server.port);
    return kPunchHeartbeatNotSent;
  }
  ++m_counters.heartbeatTimes;
  m_heartbeat.OnSent();
  LOG_INFO("[PunchHelper] send heartbeat to punch server(%s:%u) ok", IpToString(m_server.ip).c_str(), m_server.port);
  return kPunchOk;
}

// Receiving.

// Any peer can name the address of a peer session, so nothing from there may touch this client's login or have it greet
// anyone.
ServerClient::Claim PunchHelper::Examine(ByteSpan data, Endpoint from) {
  using enum Claim::Strength;
  const auto ifOwnServer = [&](Claim claim) { return IsOwnServer(from) ? claim : Claim{}; };
  const auto message = kor::Decode<PunchMessage>(data);
  if (!message || message->head.protocol != kPunchProtocol) return ifOwnServer({Unreadable, {}});

  switch (message->head.command) {
    case PunchCommand::LoginRsp:
    case PunchCommand::RedirectRsp: return ifOwnServer({Readable, kLoginTopic});
    case PunchCommand::HeartbeatRsp: return ifOwnServer({Readable, kHeartbeatTopic});
    case PunchCommand::PunchReq:
    case PunchCommand::RelayReq: {
      const auto request = kor::Decode<PunchRelayReq>(data);
      return {request && request->targetUin == ShortUin() && IsOwnServer(from) ? Addressed : Readable, {}};
    }
    case PunchCommand::PunchRsp:
    case PunchCommand::RelayRsp: {
      const auto answer = kor::Decode<PunchRelayRsp>(data);
      return {Readable, answer ? RelayTopic(answer->channelId) : ""};
    }
    default: return {Readable, {}};
  }
}

void PunchHelper::OnUdpRecv(ByteSpan data, Endpoint from) { ParsePunchProtocol(data, from); }

int32_t PunchHelper::ParsePunchProtocol(ByteSpan data, Endpoint from) {
  const auto message = kor::Decode<PunchMessage>(data);
  const std::optional<int32_t> result = message ? HandleMessage(message->head, data, from) : std::nullopt;
  if (!result) LOG_ERROR("[PunchHelper] zel decode failed !!!");
  return result.value_or(kPunchUndecodable);
}

std::optional<int32_t> PunchHelper::HandleMessage(const PunchProtocolHead& head, ByteSpan data, Endpoint from) {
  if (head.protocol != kPunchProtocol) return kPunchWrongProtocol;
  switch (head.command) {
    case PunchCommand::LoginRsp: return DecodeAndHandle(data, this, &PunchHelper::OnLoginRsp);
    case PunchCommand::RedirectRsp: return DecodeAndHandle(data, this, &PunchHelper::OnRedirctRsp);
    case PunchCommand::HeartbeatRsp: return DecodeAndHandle(data, this, &PunchHelper::OnHeartbeatRsp);
    case PunchCommand::PunchReq:
    case PunchCommand::RelayReq:
      // Only the server where this player is logged in passes other players' requests on. Answers come from wherever
      // a request went.
      if (!IsOwnServer(from)) return kPunchOk;
      return DecodeAndHandle(data, this, &PunchHelper::OnPunchReq);
    case PunchCommand::PunchRsp:
    case PunchCommand::RelayRsp: return DecodeAndHandle(data, this, &PunchHelper::OnPunchRsp);
    default:
      LOG_ERROR("[PunchHelper] PunchHelper::ParsePunchProtocol, recv unknown cmd !!! cmd = %d",
                static_cast<int>(head.command));
      return kPunchUnknownCommand;
  }
}

int32_t PunchHelper::OnLoginRsp(const PunchServerRsp& answer) {
  m_elapse.connectElapse = m_login.WaitedMs();
  const int32_t result = answer.result == 0 ? kPunchOk : kPunchLoginRefused;
  ReportStep(ServerType::Punch, m_login.attempts, result, answer.result);
  if (result != kPunchOk) return result;

  LOG_INFO("[PunchHelper] punch server login ok, server ip: %s, port: %u, real ip: %s, real port: %u",
           IpToString(m_server.ip).c_str(), m_server.port, answer.ip.c_str(), static_cast<unsigned>(answer.port));
  m_login.OnSuccess();
  m_state = State::LoggedIn;
  m_nLoggedInUin = ShortUin();
  // The tracker tells other players which punch server to ask.
  m_owner.SendHeartBeatReq();
  return kPunchOk;
}

int32_t PunchHelper::OnRedirctRsp(const PunchServerRsp& answer) {
  m_elapse.connectElapse = m_login.WaitedMs();
  const std::optional<Endpoint> server = ParseAddress(answer.ip, answer.port);
  const int32_t result = answer.result == 0 && server && m_login.MayRedirect() ? kPunchOk : kPunchRedirectFailed;
  ReportStep(ServerType::PunchEntry, m_login.attempts, result, answer.result);
  if (result != kPunchOk) return result;

  m_state = State::Redirected;
  m_server = *server;
  LOG_INFO("[PunchHelper] redirect ok, new server ip: %s, port: %u", IpToString(m_server.ip).c_str(), m_server.port);
  BindSessions();
  return SendLoginMsg();
}

int32_t PunchHelper::OnHeartbeatRsp(const PunchServerRsp& answer) {
  if (answer.result == 0) {
    LOG_INFO("[PunchHelper] punch heartbeat rsp ok");
    ++m_counters.heartbeatOkTimes;
    m_heartbeat = {};
    return kPunchOk;
  }
  LOG_ERROR("[PunchHelper] punch heartbeat rsp failed, ret = %d", answer.result);
  ReportStep(ServerType::Punch, 0, kPunchHeartbeatRefused, answer.result);
  if (answer.result == kPunchResultLoginAgain) {
    LOG_INFO("[PunchHelper] punch server need to relogin !!!");
    Login();
  }
  return kPunchHeartbeatRefused;
}

int32_t PunchHelper::OnPunchReq(const PunchRelayReq& request) {
  ++m_counters.recvRelayReqTimes;
  if (request.targetUin != ShortUin()) return kPunchOk;

  const auto command = request.head.command == PunchCommand::PunchReq ? PunchCommand::PunchRsp : PunchCommand::RelayRsp;
  SendToServer(kor::Encode(PunchRelayRsp{PunchProtocolHead::For(command), request.channelId}), m_server);
  if (const auto callback = RelayReqCallback(); callback.function) {
    publiclib::CallHost([callback, request] {
      callback.function(callback.userData, request.targetUin, request.channelId,
                        ParseIp(request.requesterIp).value_or(kInvalidIp), request.requesterPort);
    });
  }
  if (const std::optional<Endpoint> requester = ParseAddress(request.requesterIp, request.requesterPort)) {
    SendPeerHelloRsp(m_owner.Uin(), 0, request.channelId, *requester, true);
  }
  return kPunchOk;
}

int32_t PunchHelper::OnPunchRsp(const PunchRelayRsp& answer) {
  ++m_counters.relayRspTimes;
  if (answer.result == 0) ++m_counters.relayOkTimes;
  if (const auto callback = RelayRspCallback(); callback.function) {
    publiclib::CallHost([callback, answer] { callback.function(callback.userData, answer.channelId, answer.result); });
  }
  PeerDataDispatcher::Instance().OnPunchResult(answer.channelId, answer.result);
  return kPunchOk;
}

}  // namespace zrp2p
