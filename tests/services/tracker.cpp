#include "services/tracker.h"

#include <algorithm>

#include "base/strings.h"
#include "platform/clock.h"
#include "wire/zel_stream.h"

namespace services {
namespace {

using namespace zrp2p;

// Wider than 32 bits, and apart in their low 32, which are all that the punch server sees.
constexpr int64_t kOnDemandUins = 0x1'1000'0000;
constexpr int64_t kLiveUins = 0x2'9000'0000;

constexpr uint64_t kShortestSessionMs = 30'000;
constexpr uint64_t kDefaultIntervalSeconds = 25;
// As many as fit the datagram that a client can receive.
constexpr size_t kMaxSeeds = 64;

PsResult ResultFor(const void* session) { return session ? PsResult::Ok : PsResult::SessionInvalid; }

}  // namespace

Tracker::Tracker(Kind kind, Endpoint address)
    : m_kind(kind),
      m_nLastUin(kind == Kind::Live ? kLiveUins : kOnDemandUins),
      m_server(address, kPortCount,
               [this](size_t port, ByteSpan data, Endpoint from) { OnDatagram(port, data, from); }) {}

std::string Tracker::Settings() const {
  if (m_kind == Kind::Live) return ServerSettings("LivePeerServer", Address());
  const auto port = [this](Port number) { return m_server.Address(number).port; };
  return Format(R"("PeerServerHost":"%s","PeerServerLoginPort":%u,"PeerServerHeartbeatPort":%u,)"
                R"("PeerServerReportPort":%u,"PeerServerQuerySeedPort":%u,"PeerServerLogoutPort":%u)",
                IpToString(Address().ip).c_str(), port(kEntry), port(kHeartbeat), port(kReport), port(kQuery),
                port(kLogout));
}

void Tracker::SetHeartbeat(uint16_t intervalSeconds, uint16_t maxFailures) {
  const std::lock_guard lock(m_lock);
  m_heartbeat = {intervalSeconds, maxFailures, 0};
}

void Tracker::SetRedirect(bool redirect) {
  const std::lock_guard lock(m_lock);
  m_bRedirect = redirect;
}

void Tracker::SetDown(bool down) {
  const std::lock_guard lock(m_lock);
  m_bDown = down;
}

void Tracker::ExpireSessions() {
  const std::lock_guard lock(m_lock);
  for (auto& [uin, account] : m_mapAccounts) account.loggedIn = false;
}

void Tracker::Restart() {
  const std::lock_guard lock(m_lock);
  m_mapAccounts.clear();
}

std::map<int64_t, Tracker::Player> Tracker::Players() const {
  const std::lock_guard lock(m_lock);
  std::map<int64_t, Player> players;
  for (const auto& [uin, account] : m_mapAccounts) {
    if (HasSession(account)) players.emplace(uin, account);
  }
  return players;
}

std::vector<int64_t> Tracker::Holders(const std::string& fileId) const {
  std::vector<int64_t> uins;
  for (const auto& [uin, player] : Players()) {
    if (player.fileIds.contains(fileId)) uins.push_back(uin);
  }
  return uins;
}

int Tracker::RequestCount(PacketCommand command) const {
  const std::lock_guard lock(m_lock);
  const auto found = m_mapRequestCounts.find(command);
  return found == m_mapRequestCounts.end() ? 0 : found->second;
}

void Tracker::OnDatagram(size_t port, ByteSpan data, Endpoint from) {
  CVideoPacket request;
  if (request.setRawData(data) != CVideoPacket::kOk || request.decode() != CVideoPacket::kOk) return;
  const PacketCommand command = request.body.head.command;
  if (!Serves(port, command)) return;

  const std::lock_guard lock(m_lock);
  ++m_mapRequestCounts[command];
  ++m_nSerial;
  const std::optional<Bytes> body = m_bDown ? std::nullopt : Answer(port, request, from);
  if (!body) return;
  m_server.Send(m_bRedirect && command == PacketCommand::QuerySeed ? kSeedAnswers : port,
                CVideoPacket::MakeFrame(command, *body), from);
}

bool Tracker::Serves(size_t port, PacketCommand command) const {
  if (m_kind == Kind::Live || command == PacketCommand::Login) return port == kEntry || port == kSecondLogin;
  switch (command) {
    case PacketCommand::Heartbeat: return port == kHeartbeat;
    case PacketCommand::ReportResource: return port == kReport;
    case PacketCommand::QuerySeed: return port == kQuery;
    default: return port == kLogout;
  }
}

std::optional<Bytes> Tracker::Answer(size_t port, const CVideoPacket& request, Endpoint from) {
  const PacketCommand command = request.body.head.command;
  if (command == PacketCommand::Login) {
    const auto login = kor::Decode<PsLoginReq>(request.payload());
    if (!login) return std::nullopt;
    return kor::Encode(m_bRedirect && port == kEntry ? Redirect() : Login(request, *login, from));
  }

  Account* session = FindAccount(request);
  if (session && !HasSession(*session)) session = nullptr;
  if (session) {
    session->lastHeard = platform::MonotonicMs();
    session->lastSerial = m_nSerial;
  }
  if (command == PacketCommand::Logout && session) session->loggedIn = false;
  if (command == PacketCommand::Heartbeat) {
    const auto heartbeat = kor::Decode<PsHeartBeatReq>(request.payload());
    if (heartbeat && session) {
      session->seed.nat = static_cast<int8_t>(heartbeat->nat);
      session->seed.innerAddress = heartbeat->local;
      session->seed.punchServer = heartbeat->punchServer;
      ++session->heartbeats;
    }
    if (heartbeat) return kor::Encode(PsHeartBeatRsp{ResultFor(session)});
  }
  if (command == PacketCommand::ReportResource) {
    const auto report = kor::Decode<PsReportResourceReq>(request.payload());
    if (report && session) {
      for (const std::string& fileId : report->removed) session->fileIds.erase(fileId);
      for (const PsReportEntry& entry : report->added) session->fileIds.insert(entry.fileId);
    }
    if (report) return kor::Encode(PsReportResourceRsp{ResultFor(session)});
  }
  if (command == PacketCommand::QuerySeed) {
    if (const auto query = kor::Decode<PsQuerySeedReq>(request.payload())) return kor::Encode(Seeds(session, *query));
  }
  return std::nullopt;
}

PsLoginRsp Tracker::Redirect() const {
  PsLoginRsp answer;
  answer.result = PsResult::Redirect;
  answer.servers = {{PsServerAddr::From(m_server.Address(kSecondLogin))},
                    {PsServerAddr::From(m_server.Address(kSeedAnswers))}};
  return answer;
}

PsLoginRsp Tracker::Login(const CVideoPacket& request, const PsLoginReq& login, Endpoint from) {
  Account* account = FindAccount(request);
  // Players that share a state file present the same account, and must not be taken for one.
  if (!account || (HasSession(*account) && account->seed.publicAddress.ToEndpoint() != from)) {
    account = &m_mapAccounts[++m_nLastUin];
    account->seed.uin = m_nLastUin;
    account->seed.nat = static_cast<int8_t>(NatType::Unknown);
    account->sessionKey = Format("%08x", static_cast<unsigned>(m_random()));
  }
  account->seed.platform = static_cast<uint16_t>(request.body.head.platform);
  account->seed.innerAddress = login.local;
  account->seed.publicAddress = PsServerAddr::From(from);
  account->fileIds.clear();
  account->loggedIn = true;
  account->lastHeard = platform::MonotonicMs();
  account->loginSerial = account->lastSerial = m_nSerial;
  return {PsResult::Ok, account->seed.uin, account->sessionKey, m_heartbeat, {}, account->seed.publicAddress};
}

PsQuerySeedRsp Tracker::Seeds(const Account* asker, const PsQuerySeedReq& query) {
  PsQuerySeedRsp answer;
  answer.result = ResultFor(asker);
  answer.fileId = query.fileId;
  if (!asker) return answer;

  std::vector<SeedInfo>& seeds = answer.seeds.list;
  for (const auto& [uin, account] : m_mapAccounts) {
    if (!account.fileIds.contains(query.fileId) || !HasSession(account) || IsReplaced(account)) continue;
    ++answer.total;
    if (&account != asker) seeds.push_back(account.seed);
  }
  std::ranges::shuffle(seeds, m_random);
  seeds.resize(std::min({seeds.size(), size_t{query.count}, kMaxSeeds}));
  return answer;
}

Tracker::Account* Tracker::FindAccount(const CVideoPacket& request) {
  if (request.body.auth.size() != 1) return nullptr;
  const PacketAuthInfo& auth = request.body.auth.front();
  const auto found = m_mapAccounts.find(auth.uin);
  return found != m_mapAccounts.end() && found->second.sessionKey == auth.sessionKey ? &found->second : nullptr;
}

bool Tracker::HasSession(const Account& account) const {
  const uint64_t intervalSeconds = m_heartbeat.interval > 0 ? m_heartbeat.interval : kDefaultIntervalSeconds;
  return account.loggedIn &&
         platform::MonotonicMs() - account.lastHeard <= std::max(3 * 1000 * intervalSeconds, kShortestSessionMs);
}

// A new player often gets the port of one that has died.
bool Tracker::IsReplaced(const Account& account) const {
  return std::ranges::any_of(m_mapAccounts, [&](const auto& other) {
    return other.second.loginSerial > account.lastSerial &&
           other.second.seed.publicAddress.ToEndpoint() == account.seed.publicAddress.ToEndpoint();
  });
}

}  // namespace services
