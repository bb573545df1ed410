// The input answers every request of a NAT test, under that request's transaction id. What parses encodes to a message
// that parses too.

#include <algorithm>
#include <cstdlib>

#include "p2p/stun.h"

using namespace zrp2p::stun;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Message message;
  if (stunParseMessage({data, size}, message) && !stunParseMessage(stunEncodeMessage(message), message)) std::abort();

  constexpr size_t kIdOffset = 4;
  Bytes answer(data, data + size);
  NatTest test({platform::kLoopback, 3478});
  while (const auto requests = test.NextRound()) {
    for (const NatTest::Request& request : *requests) {
      if (size >= kIdOffset + sizeof(TransactionId)) {
        std::copy_n(&request.datagram[kIdOffset], sizeof(TransactionId), &answer[kIdOffset]);
      }
      test.OnDatagram(answer);
    }
  }
  if ((test.Decide(true) != Result::Blocked) != test.Mapped().IsSet()) std::abort();
  return 0;
}
