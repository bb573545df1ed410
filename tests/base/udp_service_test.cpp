/*
 * Checks over real loopback sockets that a UDP service hands a datagram to the session bound to
 * its sender. The fixture opens and starts the shared service before a test and closes it
 * afterwards. Receivers turn their callbacks into one text, such as "1 " for one byte, and the
 * tests poll that text under the service's lock.
 */
#include "base/udp_service.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/support.h"

namespace publiclib {
namespace {

using platform::Socket;

struct Receiver {
  explicit Receiver(UdpKey key) { session.Bind(key); }

  void OnRecv(ByteSpan data, UdpKey) { seen += std::to_string(data.size()) + " "; }
  void OnError(int32_t) { seen += "error "; }
  // Compares the whole history, so an unexpected datagram or error fails the wait too.
  bool WaitFor(std::string_view expected) const {
    return test::WaitUntil([&] {
      const auto lock = UdpService::Lock();
      return seen == expected;
    });
  }

  std::string seen;
  // Declared last, so it is destroyed first and `seen` outlives the binding.
  UdpSession<Receiver> session{this, &Receiver::OnRecv, &Receiver::OnError};
};

Socket OpenSocket() {
  Socket socket;
  EXPECT_TRUE(socket.Open(Socket::Kind::Udp).ok() && socket.Bind({platform::kLoopback, 0}).ok());
  return socket;
}

class Udp : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_service.CreateSocket() && m_service.Start()); }
  void TearDown() override { m_service.Close(); }

  void Send(const Socket& from, size_t size) { from.SendTo(Bytes(size), {platform::kLoopback, m_service.BoundPort()}); }

  UdpService& m_service = UdpService::Instance();
};

TEST_F(Udp, RoutesBySenderAndAReplacedSessionLeavesItsSuccessorAlone) {
  const Socket server = OpenSocket(), stranger = OpenSocket();
  Receiver fallback({});
  // Shares its key with `current`, which takes its place; destroying it afterwards must not remove
  // the newer binding.
  std::optional<Receiver> replaced(std::in_place, server.LocalEndpoint());
  Receiver current(server.LocalEndpoint());
  replaced.reset();

  Send(server, 1);
  Send(stranger, 2);
  EXPECT_TRUE(current.WaitFor("1 "));
  EXPECT_TRUE(fallback.WaitFor("2 "));
  current.session.Unbind();
  Send(server, 3);
  EXPECT_TRUE(fallback.WaitFor("2 3 "));
}

TEST_F(Udp, StrangersCannotResetTheSocket) {
  const Socket stranger = OpenSocket();
  Receiver fallback({});
  // The temporary socket ends with this statement; on Windows, sending to a closed port can make a
  // later receive report a reset.
  const UdpKey closedPort = OpenSocket().LocalEndpoint();
  EXPECT_EQ(m_service.SendTo(Bytes(1), closedPort), 1);
  // Only 4096 may show up: empty datagrams and longer ones vanish without an error.
  for (const size_t size : {4097, 0, 9000, 4096}) Send(stranger, size);
  EXPECT_TRUE(fallback.WaitFor("4096 "));
}

TEST_F(Udp, TakesTheNextFreePortAndSendsFromIt) {
  UdpService second;
  ASSERT_TRUE(second.CreateSocket());
  EXPECT_NE(second.BoundPort(), m_service.BoundPort());
  EXPECT_GE(second.BoundPort(), 1863);
  EXPECT_LE(second.BoundPort(), 2862);

  // Bound to the second service's address, so "5 " arrives only if the bound port is the source.
  const Receiver receiver({platform::kLoopback, second.BoundPort()});
  const UdpKey first{platform::kLoopback, m_service.BoundPort()};
  EXPECT_EQ(second.SendTo({}, first), -1);
  EXPECT_EQ(second.SendTo(Bytes(1), {platform::kLoopback, 0}), -1);
  EXPECT_EQ(second.SendTo(Bytes(5), first), 5);
  EXPECT_TRUE(receiver.WaitFor("5 "));
  second.Close();
  EXPECT_EQ(second.SendTo(Bytes(5), first), -1);
}

}  // namespace
}  // namespace publiclib
