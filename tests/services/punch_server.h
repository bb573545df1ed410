#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "p2p/punch_messages.h"
#include "services/udp_server.h"

namespace services {

// The punch server. Thread-safe. It hands a relay request to its target as a punch request, and the target's answer
// back to the requester, who need not be logged in here.
class PunchServer {
 public:
  // The result of a relay request whose target is not logged in.
  static constexpr int32_t kUnknownTarget = -1;

  explicit PunchServer(Endpoint address = kAnyLoopbackPort);

  Endpoint Address() const { return m_server.Address(); }
  // The settings that point a client here, as members of a JSON object.
  std::string Settings() const { return ServerSettings("PunchServer", Address()); }

  // Logins are then sent on to that server.
  void SetRedirect(std::optional<Endpoint> server);
  // A server that is down counts messages and does nothing else.
  void SetDown(bool down);
  // Forgets every player.
  void Restart();

  // By the low 32 bits of their uins.
  std::map<uint32_t, Endpoint> Players() const;
  int RequestCount(zrp2p::PunchCommand command) const;

 private:
  struct Relay {
    Endpoint requester, target;
    int32_t channelId;
  };

  void OnDatagram(ByteSpan data, Endpoint from);
  void OnPlayerMessage(const zrp2p::PunchLoginReq& message, Endpoint from);
  void OnRelayReq(zrp2p::PunchRelayReq request, Endpoint from);
  void OnPunchRsp(const zrp2p::PunchRelayRsp& answer, Endpoint from);
  void AnswerRelay(Endpoint requester, int32_t channelId, int32_t result) const;

  mutable std::mutex m_lock;  // guards everything below but the server
  std::optional<Endpoint> m_redirect;
  bool m_bDown = false;
  std::map<uint32_t, Endpoint> m_mapPlayers;
  std::deque<Relay> m_relays;  // not yet answered by their targets
  std::map<zrp2p::PunchCommand, int> m_mapRequestCounts;
  UdpServer m_server;
};

}  // namespace services
