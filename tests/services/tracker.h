#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "p2p/tracker_messages.h"
#include "services/udp_server.h"

namespace services {

// The on-demand or the live tracker. Thread-safe. A request that comes to the wrong port gets no answer.
//
// Each task of a player reports its own full set, so a report only adds and removes; a login empties the player's set.
// A player that stays silent for three heartbeat intervals loses its session.
class Tracker {
 public:
  enum class Kind { OnDemand, Live };

  struct Player {
    zrp2p::SeedInfo seed;
    std::string sessionKey;
    std::set<std::string> fileIds;
    int heartbeats = 0;
  };

  explicit Tracker(Kind kind, Endpoint address = kAnyLoopbackPort);

  // Where a client logs in first.
  Endpoint Address() const { return m_server.Address(kEntry); }
  // The settings that point a client of this kind here, as members of a JSON object.
  std::string Settings() const;

  // What later logins are told. An interval of 0 leaves it to the client.
  void SetHeartbeat(uint16_t intervalSeconds, uint16_t maxFailures);
  // Logins at Address are then sent on to another port, and seed answers come from a third.
  void SetRedirect(bool redirect);
  // A tracker that is down counts requests and does nothing else.
  void SetDown(bool down);
  // Every player has to log in again, and keeps its uin.
  void ExpireSessions();
  // Forgets every player.
  void Restart();

  // Those with a session, by uin.
  std::map<int64_t, Player> Players() const;
  // The uins of those that hold the file.
  std::vector<int64_t> Holders(const std::string& fileId) const;
  int RequestCount(PacketCommand command) const;

 private:
  enum Port : size_t { kEntry, kSecondLogin, kHeartbeat, kReport, kQuery, kLogout, kSeedAnswers, kPortCount };

  struct Account : Player {
    bool loggedIn = false;
    uint64_t lastHeard = 0;  // platform::MonotonicMs
    uint64_t loginSerial = 0;
    uint64_t lastSerial = 0;
  };

  void OnDatagram(size_t port, ByteSpan data, Endpoint from);
  bool Serves(size_t port, PacketCommand command) const;
  std::optional<Bytes> Answer(size_t port, const CVideoPacket& request, Endpoint from);
  zrp2p::PsLoginRsp Redirect() const;
  zrp2p::PsLoginRsp Login(const CVideoPacket& request, const zrp2p::PsLoginReq& login, Endpoint from);
  zrp2p::PsQuerySeedRsp Seeds(const Account* asker, const zrp2p::PsQuerySeedReq& query);
  Account* FindAccount(const CVideoPacket& request);
  bool HasSession(const Account& account) const;
  bool IsReplaced(const Account& account) const;

  const Kind m_kind;
  mutable std::mutex m_lock;  // guards everything below but the server
  zrp2p::PsLoginRsp::Heartbeat m_heartbeat{10, 3, 0};
  bool m_bRedirect = false;
  bool m_bDown = false;
  int64_t m_nLastUin;
  uint64_t m_nSerial = 0;  // of the request being handled
  std::map<int64_t, Account> m_mapAccounts;
  std::map<PacketCommand, int> m_mapRequestCounts;
  std::mt19937 m_random{std::random_device{}()};
  UdpServer m_server;
};

}  // namespace services
