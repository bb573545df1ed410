#include "p2p/peer_server.h"

#include <algorithm>

#include "base/host_calls.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "p2p/registry_listener.h"
#include "p2p/stun_helper.h"
#include "p2p/upload_tester.h"

namespace zrp2p {
namespace {

using publiclib::TimerThread;
using publiclib::UdpService;

constexpr int32_t kTickMs = 1000;
constexpr char kPsInfoFile[] = "ps.dat";
constexpr size_t kPsInfoHeadSize = sizeof(int64_t) + sizeof(uint32_t);

// What a request and its answer have in common.
template <class QueryMessage>
std::string TopicOf(PacketCommand command, ByteSpan body) {
  const auto query = command == PacketCommand::QuerySeed ? kor::Decode<QueryMessage>(body) : std::nullopt;
  return Format("tracker %d ", static_cast<int>(command)) + (query ? query->fileId : "");
}

std::optional<CVideoPacket> DecodeFrame(ByteSpan data) {
  CVideoPacket packet;
  if (packet.setRawData(data) != CVideoPacket::kOk || packet.decode() != CVideoPacket::kOk) return std::nullopt;
  return packet;
}

PeerInfo ToPeerInfo(const SeedInfo& seed) {
  PeerInfo peer;
  peer.platform = seed.platform;
  peer.natType = static_cast<NatType>(seed.nat);
  peer.innerAddress = seed.innerAddress.ToEndpoint();
  peer.publicAddress = seed.publicAddress.ToEndpoint();
  peer.relayAddress = seed.punchServer.ToEndpoint();
  peer.uin = seed.uin;
  return peer;
}

ZRP2P_SeedInfo ToHostRecord(const PeerInfo& peer) {
  ZRP2P_SeedInfo record{};
  record.platform = static_cast<uint16_t>(peer.platform);
  record.natType = static_cast<uint8_t>(peer.natType);
  record.innerIp = peer.innerAddress.ip;
  record.innerPort = peer.innerAddress.port;
  record.publicIp = peer.publicAddress.ip;
  record.publicPort = peer.publicAddress.port;
  record.punchIp = peer.relayAddress.ip;
  record.punchPort = peer.relayAddress.port;
  record.uin = peer.uin;
  return record;
}

void GiveSeedsToHost(const PsQuerySeedRsp& answer) {
  const auto callback = PeerServer::QuerySeedCallback();
  if (!callback.function || answer.seeds.list.empty()) return;
  std::vector<ZRP2P_SeedInfo> records;
  for (const SeedInfo& seed : answer.seeds.list) records.push_back(ToHostRecord(ToPeerInfo(seed)));
  // The host asks with an unsigned number, and gets the same 32 bits back.
  const auto fileId = static_cast<int32_t>(ToInt64(answer.fileId));
  publiclib::CallHost([callback, fileId, total = answer.total, records = std::move(records)] {
    callback.function(callback.userData, fileId, total, records.data(), static_cast<int32_t>(records.size()));
  });
}

}  // namespace

int32_t DecodeQuerySeedRsp(ByteSpan answer, int64_t ownUin, std::vector<PeerInfo>& peers) {
  const auto decoded = kor::Decode<PsQuerySeedRsp>(answer);
  if (!decoded) return kPsUndecodable;
  if (decoded->result == PsResult::Ok) {
    for (const SeedInfo& seed : decoded->seeds.list) {
      if (seed.uin != ownUin) peers.push_back(ToPeerInfo(seed));
    }
  }
  return ResultCode(decoded->result);
}

PeerServer& PeerServer::Instance() { return publiclib::Singleton<PeerServer>(); }

PeerServer::PeerServer()
    : m_timer(this, &PeerServer::OnTimer, kTickMs),
      m_dns(&UdpService::Lock, [this](const DnsAnswer& answer) { OnDnsReturn(answer); }) {}

PeerServer::~PeerServer() { Stop(); }

bool PeerServer::Start() {
  const auto lock = UdpService::Lock();
  LOG_INFO("[PeerServer] Start()");
  GetIdentity();
  if (!IsStarted()) m_timer.Start();
  return true;
}

void PeerServer::Stop() {
  const auto timerLock = TimerThread::Lock();
  const auto lock = UdpService::Lock();
  LOG_INFO("[PeerServer] Stop()");
  m_timer.Stop();
  if (m_state == State::LoggedIn) {
    SendLogoutReq();
    m_state = State::Stopped;
  }
  m_punch.Stop();
  m_dns.Cancel();
}

void PeerServer::Reset() {
  const auto timerLock = TimerThread::Lock();
  const auto lock = UdpService::Lock();
  Stop();
  m_punch.Reset();
  StopListening();
  m_state = State::NotLoggedIn;
  m_server = {};
  m_sessions = {};
  m_loginServers.clear();
  m_login = {};
  m_identity.reset();
  m_uin.Reset();
  m_vLoginListeners.clear();
  m_mapQueryListeners.clear();
  TakeCounters();
  SharedState::Uin.Reset();
  SharedState::PublicAddress.Reset();
}

PeerServer::State PeerServer::GetState() const {
  const auto lock = UdpService::Lock();
  return m_state;
}

int64_t PeerServer::Uin() const {
  const auto lock = UdpService::Lock();
  return GetIdentity().uin;
}

const Value<int64_t>& PeerServer::CurrentUin() const {
  const auto lock = UdpService::Lock();
  GetIdentity();
  return m_uin;
}

platform::Endpoint PeerServer::Server() const {
  const auto lock = UdpService::Lock();
  return m_server;
}

platform::Endpoint PeerServer::PunchServer() const {
  const auto lock = UdpService::Lock();
  return m_punch.Server();
}

bool PeerServer::IsPunchLoggedIn() const {
  const auto lock = UdpService::Lock();
  return m_punch.IsLoggedIn();
}

PeerServerCounters PeerServer::TakeCounters() {
  const auto lock = UdpService::Lock();
  m_counters.punch = m_punch.TakeCounters();
  return std::exchange(m_counters, {});
}

int32_t PeerServer::ReportResource(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                                   bool nReportType) {
  if (added.empty() && removed.empty()) return kPsOk;
  const auto lock = UdpService::Lock();
  return m_state == State::LoggedIn ? SendReportResourceReq(added, removed, nReportType) : kPsNotLoggedIn;
}

void PeerServer::AddLoginListener(PeerServerListener* listener) {
  const auto lock = UdpService::Lock();
  if (std::ranges::count(m_vLoginListeners, listener) == 0) m_vLoginListeners.push_back(listener);
}

int32_t PeerServer::AddQuerySeedListener(const std::string& fileId, uint16_t count, PeerServerListener* listener) {
  const auto lock = UdpService::Lock();
  if (listener) {
    m_mapQueryListeners[fileId] = listener;
    AddLoginListener(listener);
  }
  return SendQuerySeedReq(fileId, count);
}

void PeerServer::RemoveListener(const PeerServerListener* listener) {
  const auto timerLock = TimerThread::Lock();
  const auto lock = UdpService::Lock();
  std::erase(m_vLoginListeners, listener);
  std::erase_if(m_mapQueryListeners, [listener](const auto& entry) { return entry.second == listener; });
}

int32_t PeerServer::RelayPunchReq(int32_t channelId, int64_t targetUin, Endpoint punchServer) {
  const auto lock = UdpService::Lock();
  if (!GlobalConfig::PunchWithPeerServer()) return m_punch.SendRelayMsg(channelId, targetUin, punchServer);
  return m_punch.SendRelayMsg(channelId, targetUin, punchServer, Destination(m_sessions.heartbeat));
}

// Logging in.

void PeerServer::OnTimer(int32_t fireCount) {
  const auto lock = UdpService::Lock();
  if (m_state == State::LoggedIn) {
    CheckHeartbeat(fireCount);
  } else {
    CheckLoginState();
  }
}

void PeerServer::CheckHeartbeat(int32_t fireCount) {
  if (fireCount % m_nHeartbeatInterval == 0) SendHeartBeatReq();
}

void PeerServer::CheckLoginState() {
  if (m_login.IsLate(GlobalConfig::PeerServerLoginTimeout())) {
    const bool redirected = m_state == State::Redirected;
    LOG_WARN("[PeerServer] login ps %s:%u timeout !!! state = %s", IpToString(m_server.ip).c_str(), m_server.port,
             redirected ? "redirect ok" : "not login");
    ReportStep(redirected ? ServerType::Tracker : ServerType::TrackerEntry, m_login.attempts,
               redirected ? kPsLoginTimeoutAfterRedirect : kPsLoginTimeout, 0);
    m_login.Clear();
  }
  if (m_login.Tick(GlobalConfig::PeerServerLoginInterval(), GlobalConfig::PeerServerMaxLoginInterval())) {
    LOG_WARN("[PeerServer] ps is not logined, try again");
    Login();
  }
}

std::string PeerServer::EntryHost() const { return GlobalConfig::PeerServerHost(); }

uint16_t PeerServer::EntryPort() const { return GlobalConfig::PeerServerLoginPort(); }

int32_t PeerServer::Login() {
  m_heartbeat = {};
  if (!m_loginServers.empty()) {
    const Endpoint server = m_loginServers.front();
    m_loginServers.pop_front();
    LOG_DEBUG("[PeerServer] try to login ps %s:%u", IpToString(server.ip).c_str(), server.port);
    return LoginAt(server);
  }

  m_state = State::NotLoggedIn;
  const std::string host = EntryHost();
  const std::optional<uint32_t> ip = m_dns.Resolve(host);
  if (!ip) {
    LOG_DEBUG("[PeerServer] create dns request ok, host: %s, requestID = %d", host.c_str(), m_dns.RequestId());
    return kPsOk;
  }
  m_elapse.dnsElapse = 0;
  LOG_INFO("[PeerServer] dns ok, host: %s, ip: %s, port: %u", host.c_str(), IpToString(*ip).c_str(), EntryPort());
  return LoginAt({*ip, EntryPort()});
}

void PeerServer::OnDnsReturn(const DnsAnswer& answer) {
  m_elapse.dnsElapse = answer.elapse;
  LOG_INFO("[PeerServer] dns return, requestID = %d, errCode = %d, ip = %s, elpase = %d ms", answer.requestId,
           answer.error, IpToString(answer.ip).c_str(), answer.elapse);
  // A late answer to an earlier login may have arrived meanwhile.
  if (answer.error == 0 && m_state == State::NotLoggedIn) LoginAt({answer.ip, EntryPort()});
}

int32_t PeerServer::LoginAt(Endpoint server) {
  m_server = server;
  m_sessions.query = {server.ip, GlobalConfig::PeerServerQuerySeedPort()};
  BindSessions();
  return SendLoginReq();
}

void PeerServer::BindSessions() {
  std::vector<Endpoint> servers = m_sessions.queryServers;
  servers.insert(servers.end(),
                 {m_server, m_sessions.heartbeat, m_sessions.report, m_sessions.query, m_sessions.logout});
  ListenTo(servers);
}

void PeerServer::ReportStep(ServerType type, int32_t tryTimes, int32_t errCode, int32_t svrRetCode) {
  ReportServerStep(type, tryTimes, m_server, errCode, svrRetCode, std::exchange(m_elapse, {}));
}

// Requests.

int32_t PeerServer::SendLoginReq() {
  PsLoginReq request;
  request.guid = GlobalInfo::Guid();
  request.local = PsServerAddr::From(SharedState::LocalAddress());
  const int32_t result = SendRequest(PacketCommand::Login, kor::Encode(request), m_server, kPsLoginNotSent);
  if (result == kPsOk) {
    ++m_login.attempts;
    m_login.OnSent();
    LOG_INFO("[PeerServer] send login req to %s:%u ok", IpToString(m_server.ip).c_str(), m_server.port);
  } else if (result == kPsLoginNotSent) {
    LOG_ERROR("[PeerServer] send login req to %s:%u failed !!!", IpToString(m_server.ip).c_str(), m_server.port);
  }
  return result;
}

int32_t PeerServer::SendLogoutReq() {
  const Endpoint to = Destination(m_sessions.logout);
  const int32_t result = SendRequest(PacketCommand::Logout, kor::Encode(PsLogoutReq{}), to, kPsLogoutNotSent);
  if (result == kPsOk) {
    LOG_INFO("[PeerServer] send logout req to %s:%u ok", IpToString(to.ip).c_str(), to.port);
  } else if (result == kPsLogoutNotSent) {
    LOG_ERROR("[PeerServer] send logout req to %s:%u failed !!!", IpToString(to.ip).c_str(), to.port);
  }
  return result;
}

int32_t PeerServer::SendHeartBeatReq() {
  const auto lock = UdpService::Lock();
  PsHeartBeatReq request;
  request.uploadChannels = static_cast<uint16_t>(SharedState::UploadChannelCount());
  request.nat = SharedState::Nat();
  request.inBackground = GlobalInfo::AppState() == ZRP2P_EVENT_APP_BACKGROUND;
  request.punchServer = PsServerAddr::From(m_punch.Server());
  request.local = PsServerAddr::From(SharedState::LocalAddress());
  request.platform = GlobalInfo::PlatformId();
  request.playing = SharedState::VodOrLivePlaying();

  const Endpoint to = Destination(m_sessions.heartbeat);
  const int32_t result = SendRequest(PacketCommand::Heartbeat, kor::Encode(request), to, kPsHeartbeatNotSent);
  if (result == kPsOk) {
    ++m_counters.heartbeatTimes;
    m_heartbeat.OnSent();
    LOG_DEBUG("[PeerServer] send hearbeat to %s:%u ok", IpToString(to.ip).c_str(), to.port);
  } else if (result == kPsHeartbeatNotSent) {
    LOG_ERROR("[PeerServer] send hearbeat to %s:%u failed !!!", IpToString(to.ip).c_str(), to.port);
  }
  return result;
}

int32_t PeerServer::SendReportResourceReq(const std::vector<std::string>& added,
                                          const std::vector<std::string>& removed, bool nReportType) {
  PsReportResourceReq request;
  request.removed = removed;
  for (const std::string& fileId : added) request.added.push_back({fileId});
  request.nReportType = nReportType;

  const Endpoint to = Destination(m_sessions.report);
  const int32_t result = SendRequest(PacketCommand::ReportResource, kor::Encode(request), to, kPsReportNotSent);
  if (result == kPsOk) {
    ++m_counters.reportTimes;
    LOG_INFO("[PeerServer] send report req to %s:%u ok, nReportType: %d", IpToString(to.ip).c_str(), to.port,
             nReportType);
  } else if (result == kPsReportNotSent) {
    LOG_ERROR("[PeerServer] send report req to %s:%u failed !!!", IpToString(to.ip).c_str(), to.port);
  }
  return result;
}

int32_t PeerServer::SendQuerySeedReq(const std::string& fileId, uint16_t count) {
  const auto lock = UdpService::Lock();
  const PsQuerySeedReq request{{}, fileId, count, SharedState::Nat()};
  const Endpoint to = Destination(m_sessions.query);
  const int32_t result = SendRequest(PacketCommand::QuerySeed, kor::Encode(request), to, kPsQueryNotSent);
  if (result == kPsOk) {
    ++m_counters.qrySeedTimes;
    LOG_INFO("[PeerServer] send query seed(%s) req to %s:%u ok", fileId.c_str(), IpToString(to.ip).c_str(), to.port);
  } else if (result == kPsQueryNotSent) {
    LOG_ERROR("[PeerServer] send query seed(%s) req to %s:%u failed !!!", fileId.c_str(), IpToString(to.ip).c_str(),
              to.port);
  }
  return result;
}

int32_t PeerServer::SendRequest(PacketCommand command, ByteSpan body, Endpoint to, PsCode notSent) {
  CVideoPacket packet;
  FillPacketHeader(packet, command);
  packet.setPayload(body);
  if (packet.encode() != CVideoPacket::kOk) {
    LOG_ERROR("[PeerServer] videoPackage.encode() failed !!!");
    return kPsUnencodable;
  }
  return SendToServer(packet.frame(), to, TopicOf<PsQuerySeedReq>(command, body)) ? kPsOk : notSent;
}

void PeerServer::FillPacketHeader(CVideoPacket& packet, PacketCommand command) const {
  const Identity& identity = GetIdentity();
  CVideoPacketHead& head = packet.body.head;
  head.clientId = identity.uin;
  head.command = command;
  head.flag = 1;
  head.platform = GlobalInfo::PlatformId();
  head.sendTime = static_cast<int64_t>(GetTickCountMs());
  PacketAuthInfo& auth = packet.body.auth.emplace_back();
  auth.sessionKey = identity.sessionKey;
  auth.uin = identity.uin;
}

// Answers.

ServerClient::Claim PeerServer::Examine(ByteSpan data, Endpoint) {
  const auto packet = DecodeFrame(data);
  if (!packet) return {Claim::Strength::Unreadable, {}};
  return {Claim::Strength::Readable, TopicOf<PsQuerySeedRsp>(packet->body.head.command, packet->payload())};
}

void PeerServer::OnUdpRecv(ByteSpan data, Endpoint) {
  if (ParseProtocol(data) == kPsUndecodable) ReportStep(ServerType::Tracker, 0, kPsUndecodable, 0);
}

int32_t PeerServer::ParseProtocol(ByteSpan data) {
  const auto packet = DecodeFrame(data);
  if (!packet) return kPsUndecodable;
  const std::optional<int32_t> result = HandleAnswer(packet->body.head.command, packet->payload());
  if (!result) LOG_ERROR("[PeerServer] zel decode failed !!!");
  return result.value_or(kPsUndecodable);
}

std::optional<int32_t> PeerServer::HandleAnswer(PacketCommand command, ByteSpan body) {
  switch (command) {
    case PacketCommand::Login: return DecodeAndHandle(body, this, &PeerServer::OnLoginRsp);
    case PacketCommand::Logout: return kPsOk;
    case PacketCommand::Heartbeat: return DecodeAndHandle(body, this, &PeerServer::OnHeartBeatRsp);
    case PacketCommand::ReportResource: return DecodeAndHandle(body, this, &PeerServer::OnReportResourceRsp);
    case PacketCommand::QuerySeed: return OnQuerySeedRsp(body);
    default: LOG_ERROR("[PeerServer] unknown cmd !!!"); return kPsUnknownCommand;
  }
}

int32_t PeerServer::OnLoginRsp(const PsLoginRsp& answer) {
  if (!IsStarted()) return kPsNotLoggedIn;
  m_elapse.connectElapse = m_login.WaitedMs();
  m_login.Clear();
  switch (answer.result) {
    case PsResult::Ok: return OnLoginOK(answer);
    case PsResult::Redirect: return OnRedirect(answer);
    default: return OnLoginFailed(answer.result);
  }
}

int32_t PeerServer::OnLoginOK(const PsLoginRsp& answer) {
  m_state = State::LoggedIn;
  ReportStep(ServerType::Tracker, m_login.attempts, kPsOk, 0);
  m_login.OnSuccess();

  const Endpoint publicAddress = answer.publicAddress.ToEndpoint();
  OnPublicAddress(publicAddress);
  m_identity = Identity{answer.uin, answer.sessionKey};
  m_uin.Set(answer.uin);
  const PsLoginRsp::Heartbeat& heartbeat = answer.heartbeat;
  m_nHeartbeatInterval = heartbeat.interval > 0 ? heartbeat.interval : GlobalConfig::PeerServerHeartbeatInterval();
  m_nMaxHeartbeatFailures =
      heartbeat.maxFailures > 0 ? heartbeat.maxFailures : GlobalConfig::PeerServerMaxNotHeartbeatTimes();
  SavePsInfo(*m_identity);
  LOG_INFO("[PeerServer] login ps(%s: %u) ok, real ip: %s, real port: %u, query_ps_num = %d, uin: %" PRId64
           ", heartbeat_interval: %d, max_wait_heartbeat_times: %d",
           IpToString(m_server.ip).c_str(), m_server.port, IpToString(publicAddress.ip).c_str(), publicAddress.port,
           static_cast<int>(answer.servers.query.size()), answer.uin, m_nHeartbeatInterval, m_nMaxHeartbeatFailures);

  m_sessions.heartbeat = {m_server.ip, GlobalConfig::PeerServerHeartbeatPort()};
  m_sessions.report = {m_server.ip, GlobalConfig::PeerServerReportPort()};
  m_sessions.logout = {m_server.ip, GlobalConfig::PeerServerLogoutPort()};
  BindSessions();

  if (RegistryListener* registry = GetRegistryListener()) registry->PostReportFileIDs();
  // The events of an earlier login that have not run yet would only do the same.
  m_timer.ClearEvents();
  m_timer.PostEvent(&PeerServer::NotifyLoginListeners);
  m_timer.PostEvent(&PeerServer::RestartPunchHelper);
  return kPsOk;
}

void PeerServer::OnPublicAddress(Endpoint address) {
  const bool isNew = address.ip != SharedState::PublicAddress().ip;
  SharedState::PublicAddress.Set(address);
  if (!isNew) return;
  StunHelper::Instance().Start();
  if (GlobalConfig::UploadTestEnable()) UploadTester::Instance().Start();
}

int32_t PeerServer::OnRedirect(const PsLoginRsp& answer) {
  m_state = State::Redirected;
  ReportStep(ServerType::TrackerEntry, m_login.attempts, kPsOk, ResultCode(answer.result));
  const PsLoginRsp::Servers& servers = answer.servers;
  LOG_INFO("[PeerServer] need to redirect, login_ps_num: %d, query_ps_num: %d", static_cast<int>(servers.login.size()),
           static_cast<int>(servers.query.size()));

  m_loginServers.clear();
  for (int i = 0; i < std::ssize(servers.login); ++i) {
    const Endpoint server = servers.login[i].ToEndpoint();
    if (server == m_server) {
      LOG_ERROR("[PeerServer] login ps[%d], ip: %s, port: %u is now using !!!", i, IpToString(server.ip).c_str(),
                server.port);
    } else if (server.IsSet()) {
      LOG_INFO("[PeerServer] login ps[%d], ip: %s, port: %u", i, IpToString(server.ip).c_str(), server.port);
      m_loginServers.push_back(server);
    }
  }
  m_sessions.queryServers.clear();
  for (int i = 0; i < std::ssize(servers.query); ++i) {
    const Endpoint server = m_sessions.queryServers.emplace_back(servers.query[i].ToEndpoint());
    LOG_INFO("[PeerServer] query ps[%d], ip: %s, port: %u", i, IpToString(server.ip).c_str(), server.port);
  }
  BindSessions();

  if (!m_login.MayRedirect()) m_loginServers.clear();
  if (m_loginServers.empty()) return kPsLoginRefused;
  m_login.attempts = 0;
  return Login();
}

int32_t PeerServer::OnLoginFailed(PsResult result) {
  const bool redirected = m_state == State::Redirected;
  ReportStep(redirected ? ServerType::Tracker : ServerType::TrackerEntry, m_login.attempts,
             redirected ? kPsLoginRefusedAfterRedirect : kPsLoginRefused, ResultCode(result));
  m_state = State::NotLoggedIn;
  LOG_ERROR("[PeerServer] login ps rsp failed !!! ret = %d", ResultCode(result));
  return m_loginServers.empty() ? kPsLoginRefusedAfterRedirect : Login();
}

int32_t PeerServer::OnHeartBeatRsp(const PsHeartBeatRsp& answer) {
  if (answer.result != PsResult::Ok) {
    LOG_ERROR("[PeerServer] ps heartbeat rsp failed, ret = %d", ResultCode(answer.result));
    return OnRefusal(kPsHeartbeatRefused, answer.result);
  }
  LOG_INFO("[PeerServer] ps heartbeat rsp ok");
  ++m_counters.heartbeatOkTimes;
  m_heartbeat = {};
  return kPsOk;
}

int32_t PeerServer::OnReportResourceRsp(const PsReportResourceRsp& answer) {
  if (answer.result != PsResult::Ok) {
    LOG_ERROR("[PeerServer] report rsp failed !!! ret = %d", ResultCode(answer.result));
    return OnRefusal(kPsReportRefused, answer.result);
  }
  LOG_INFO("[PeerServer] report rsp ok");
  ++m_counters.reportOkTimes;
  return kPsOk;
}

std::optional<int32_t> PeerServer::OnQuerySeedRsp(ByteSpan body) {
  const auto answer = kor::Decode<PsQuerySeedRsp>(body);
  if (!answer) return std::nullopt;
  int32_t result = kPsOk;
  if (answer->result == PsResult::Ok) {
    LOG_INFO("[PeerServer] qurey %s seed rsp, seed num = %d, total = %d", answer->fileId.c_str(),
             static_cast<int>(answer->seeds.list.size()), answer->total);
    ++m_counters.qrySeedOkTimes;
  } else {
    LOG_ERROR("[PeerServer] qurey seed rsp failed !!! ret = %d", ResultCode(answer->result));
    result = OnRefusal(kPsQueryRefused, answer->result);
  }

  if (const auto found = m_mapQueryListeners.find(answer->fileId); found != m_mapQueryListeners.end()) {
    found->second->OnQuerySeedReturn(ResultCode(answer->result), body);
  } else {
    GiveSeedsToHost(*answer);
  }
  return result;
}

int32_t PeerServer::OnRefusal(PsCode code, PsResult result) {
  ReportStep(ServerType::Tracker, 0, code, ResultCode(result));
  if (result != PsResult::SessionInvalid || !IsStarted()) return code;
  LOG_INFO("[PeerServer] ps session invalid !!! relogin ps");
  // Every request that was under way gets this answer, and one login is enough for all.
  const bool loggingIn =
      m_dns.IsPending() || (m_login.IsOutstanding() && !m_login.IsLate(GlobalConfig::PeerServerLoginTimeout()));
  if (!loggingIn) Login();
  return code;
}

// A listener may take locks that come before the session lock, and may remove itself or another.
void PeerServer::NotifyLoginListeners() {
  const auto listeners = [this] {
    const auto lock = UdpService::Lock();
    return m_vLoginListeners;
  };
  for (PeerServerListener* listener : listeners()) {
    if (std::ranges::count(listeners(), listener) > 0) listener->OnPeerServerLogin();
  }
}

void PeerServer::RestartPunchHelper() {
  const auto lock = UdpService::Lock();
  m_punch.Restart();
}

// The state file: the uin, the length of the session key and the key, little-endian.

const PeerServer::Identity& PeerServer::GetIdentity() const {
  if (!m_identity) {
    m_identity = LoadPsInfo();
    m_uin.Set(m_identity->uin);
    if (SharedState::Uin() == 0) SharedState::Uin.Set(m_identity->uin);
  }
  return *m_identity;
}

PeerServer::Identity PeerServer::LoadPsInfo() {
  const std::string path = AppDataPath(kPsInfoFile);
  Bytes content;
  if (const int error = platform::ReadWholeFile(path, kPsInfoHeadSize + UdpService::kMaxDatagram, content)) {
    LOG_INFO("[PeerServer] fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), error);
    return {};
  }
  if (content.size() < kPsInfoHeadSize) return {};
  const auto keyLength = LoadLittleEndian<uint32_t>(content, sizeof(int64_t));
  if (keyLength > content.size() - kPsInfoHeadSize) return {};
  const std::string_view key = AsText(content).substr(kPsInfoHeadSize, keyLength);
  return {LoadLittleEndian<int64_t>(content), std::string(key.substr(0, key.find('\0')))};
}

void PeerServer::SavePsInfo(const Identity& identity) {
  SharedState::Uin.Set(identity.uin);
  Bytes content;
  AppendLittleEndian(content, identity.uin);
  AppendLittleEndian(content, static_cast<uint32_t>(identity.sessionKey.size()));
  content.insert(content.end(), identity.sessionKey.begin(), identity.sessionKey.end());
  const std::string path = AppDataPath(kPsInfoFile);
  if (const int error = platform::WriteFileAtomically(path, content, platform::OpenMode::ReplacePrivate)) {
    LOG_INFO("[PeerServer] fopen failed, szPsInfoPath: %s, errno:%d", path.c_str(), error);
  }
}

}  // namespace zrp2p
