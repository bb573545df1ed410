#include "p2p/punch_method.h"

namespace zrp2p {

PunchMethod GetPunchMethod(NatType own, int32_t peer) {
  using enum PunchMethod;
  constexpr int32_t kClasses = 6;
  static constexpr PunchMethod kMethods[kClasses][kClasses] = {
      {Direct, Direct, Relay, Relay, Relay, Relay},                 // open
      {Direct, Direct, Relay, Relay, Relay, Relay},                 // full cone
      {Direct, Direct, Relay, Relay, Relay, Relay},                 // address-restricted
      {Direct, Direct, Relay, Relay, Impossible, Relay},            // port-restricted
      {Direct, Direct, Impossible, Impossible, Impossible, Relay},  // symmetric
      {Direct, Direct, Relay, Relay, Relay, Relay},                 // unknown
  };
  const auto row = static_cast<int32_t>(own);
  return row < kClasses && peer >= 0 && peer < kClasses ? kMethods[row][peer] : InvalidNatType;
}

}  // namespace zrp2p
