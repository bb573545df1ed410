// The test that classifies this player's NAT with the help of a STUN server.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "p2p/stun_message.h"
#include "platform/socket.h"

namespace zrp2p::stun {

enum class Result : int32_t {
  Failure = 1,  // a socket could not be opened or waited on, or the thread was told to stop
  Open = 2,
  Blocked = 3,
  IndependentFilter = 8,
  AddressFilter = 9,
  PortFilter = 10,
  DependentMapping = 11,
  Firewall = 12,
};

// One run of the NAT test without its sockets: what is still to be sent, and what the answers mean.
class NatTest {
 public:
  // The number is the first byte of the request's transaction id.
  enum Test : uint8_t { kTestI = 1, kTestII = 2, kTestIII = 3, kTestI2 = 10, kHairpin = 11 };

  struct Request {
    size_t socket;  // 0 or 1
    Endpoint to;
    Bytes datagram;
  };

  explicit NatTest(Endpoint server) : m_server(server) {}

  // The requests of the tests that are due and unanswered; nothing once the rounds are used up. The first answer to
  // test I starts the count of rounds again.
  std::optional<std::vector<Request>> NextRound();
  // A datagram answers a test only when it carries a whole transaction id that this object made for that test.
  void OnDatagram(ByteSpan datagram);

  bool IsAnswered(Test test) const { return m_answered[test]; }
  bool IsBeforeFirstRound() const { return m_nRounds == 0; }
  // What the server saw of test I; (0, 0) until then.
  Endpoint Mapped() const { return m_mapped; }
  bool IsMappingSame() const { return m_bMappingSame; }
  Result Decide(bool behindNat) const;

 private:
  const Endpoint m_server;
  Endpoint m_secondServer;
  Endpoint m_mapped;
  std::vector<TransactionId> m_vSent;
  std::array<bool, kHairpin + 1> m_answered{};
  bool m_bMappingSame = true;
  int32_t m_nRounds = 0;
};

struct Outcome {
  Result result = Result::Failure;
  Endpoint mapped;
  bool preservesPort = false;
  bool hairpin = false;
};

// Runs the test from two sockets of its own, on `local.port` and the next port, and blocks for a second or two. A port
// of 0 chooses one, an IP of 0 means every interface. Socket trouble is printed on the standard streams.
Outcome stunNatType(Endpoint server, Endpoint local = {});

}  // namespace zrp2p::stun
