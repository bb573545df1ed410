#pragma once

#include <cstdint>
#include <string>

#include "config/shared_state.h"
#include "platform/socket.h"

namespace zrp2p {

// How far a scheduler has got with a peer of its pool.
enum class PeerKind {
  NotTried = 0,
  Connecting = 1,
  Connected = 3,  // also a peer that contacted this player first
  Refused = 5,
  Unreachable = 6,
};

// Another player, as a tracker or its own datagrams describe it.
struct PeerInfo {
  static constexpr size_t kMaxVersionLength = 31;

  int32_t platform = 0;
  NatType natType = NatType::Open;
  platform::Endpoint innerAddress;   // inside its own network
  platform::Endpoint publicAddress;  // where a channel sends
  platform::Endpoint relayAddress;   // its punch server
  int64_t uin = 0;
  std::string version;
  PeerKind kind = PeerKind::NotTried;
};

}  // namespace zrp2p
