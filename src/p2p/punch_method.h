#pragma once

#include <cstdint>

#include "config/shared_state.h"

namespace zrp2p {

// The numbers are those that the host's TestPunchType returns.
enum class PunchMethod : int32_t {
  Direct = 0,          // a hello gets through by itself
  Relay = 1,           // the peer's punch server must ask it to open the way
  Impossible = 2,      // no way through these two NATs
  InvalidNatType = 3,  // a class outside 0 to 5
};

// How a player behind `own` reaches a peer behind `peer`. The peer's class is a number, as the host may pass any.
PunchMethod GetPunchMethod(NatType own, int32_t peer);
inline PunchMethod GetPunchMethod(NatType own, NatType peer) { return GetPunchMethod(own, static_cast<int32_t>(peer)); }

}  // namespace zrp2p
