#include "platform/socket.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/support.h"

namespace platform {
namespace {

using Kind = Socket::Kind;

Socket Bound(Kind kind) {
  Socket socket;
  EXPECT_TRUE(socket.Open(kind).ok() && socket.Bind({kLoopback, 0}).ok());
  return socket;
}

bool Await(const Socket& socket, Interest interest) {
  PollItem item{&socket, interest};
  return test::WaitUntil([&] { return Poll({&item, 1}, 100).count == 1 && item.ready; });
}

SocketError ConnectAndWait(Socket& socket, Endpoint to) {
  EXPECT_TRUE(socket.Open(Kind::Tcp).ok());
  const SocketError error = socket.Connect(to).error;
  if (error != SocketError::WouldBlock) return error;
  EXPECT_TRUE(Await(socket, Interest::Write));
  return socket.ConnectResult().error;
}

class PlatformTcp : public testing::Test {
 protected:
  void SetUp() override {
    const Socket listener = Bound(Kind::Tcp);
    ASSERT_TRUE(listener.Listen().ok());
    Endpoint from;
    ASSERT_EQ(listener.Accept(m_server, from).error, SocketError::WouldBlock);
    ASSERT_EQ(ConnectAndWait(m_client, listener.LocalEndpoint()), SocketError::None);
    ASSERT_TRUE(Await(listener, Interest::Read));
    ASSERT_TRUE(listener.Accept(m_server, from).ok());
    ASSERT_EQ(from, m_client.LocalEndpoint());
  }

  Socket m_client;
  Socket m_server;
  Bytes m_buffer = Bytes(16);
};

TEST_F(PlatformTcp, DeliversDataAndThenTheClose) {
  EXPECT_EQ(m_server.Recv(m_buffer).error, SocketError::WouldBlock);
  ASSERT_EQ(m_client.Send(AsBytes("hello")).count, 5);
  m_client.Shutdown();
  for (const int32_t expected : {5, 0}) {
    ASSERT_TRUE(Await(m_server, Interest::Read));
    const SocketResult result = m_server.Recv(m_buffer);
    EXPECT_TRUE(result.ok());
    EXPECT_EQ(result.count, expected);
  }
}

TEST_F(PlatformTcp, AResetIsAnErrorAndNoSignal) {
  ASSERT_TRUE(m_client.SetAbortiveClose());
  m_client.Close();
  ASSERT_TRUE(Await(m_server, Interest::Read));
  EXPECT_EQ(m_server.Recv(m_buffer).error, SocketError::Reset);
  EXPECT_EQ(m_server.Send(m_buffer).error, SocketError::Reset);
}

TEST(PlatformSocket, ARefusedConnectEndsTheWait) {
  const Socket notListening = Bound(Kind::Tcp);
  Socket client;
  EXPECT_EQ(ConnectAndWait(client, notListening.LocalEndpoint()), SocketError::Refused);
}

TEST(PlatformSocket, APortIsHeldExclusively) {
  const Socket holder = Bound(Kind::Udp);
  Socket rival;
  ASSERT_TRUE(rival.Open(Kind::Udp).ok());
  EXPECT_EQ(rival.Bind({0, holder.LocalEndpoint().port}).error, SocketError::AddressInUse);
}

TEST(PlatformSocket, NeitherALongDatagramNorAClosedPortSpoilsTheNextReceive) {
  const Socket socket = Bound(Kind::Udp);
  const Socket sender = Bound(Kind::Udp);
  const Endpoint closedPort = Bound(Kind::Udp).LocalEndpoint();
  ASSERT_TRUE(socket.SendTo(Bytes(1), closedPort).ok());

  const std::pair<size_t, SocketError> cases[] = {
      {17, SocketError::TooLarge}, {16, SocketError::None}, {0, SocketError::None}};
  for (const auto& [size, expected] : cases) {
    ASSERT_TRUE(sender.SendTo(Bytes(size), socket.LocalEndpoint()).ok());
    ASSERT_TRUE(Await(socket, Interest::Read));
    Bytes buffer(16);
    Endpoint from;
    const SocketResult result = socket.RecvFrom(buffer, from);
    ASSERT_EQ(result.error, expected) << size;
    if (!result.ok()) continue;
    EXPECT_EQ(result.count, static_cast<int32_t>(size));
    EXPECT_EQ(from, sender.LocalEndpoint());
  }
}

TEST(PlatformSocket, PollServesAnyNumberOfSockets) {
  EXPECT_TRUE(Poll({}, 1).ok());

  std::vector<Socket> sockets(100);
  std::vector<PollItem> items;
  for (Socket& socket : sockets) items.push_back({&(socket = Bound(Kind::Udp)), Interest::Read, true});
  sockets[1].Close();
  EXPECT_EQ(Poll(items, 1).count, 0);
  EXPECT_EQ(std::ranges::count(items, true, &PollItem::ready), 0);

  ASSERT_TRUE(sockets[0].SendTo(Bytes(1), sockets[99].LocalEndpoint()).ok());
  items[70].interest = Interest::Write;
  ASSERT_TRUE(test::WaitUntil([&] { return Poll(items, 100).count == 2; }));
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].ready, i == 70 || i == 99) << i;
}

TEST(PlatformSocket, ResolvesNamesInHostByteOrder) {
  for (const char* host : {"localhost", "127.0.0.1"}) EXPECT_EQ(ResolveHost(host).value().at(0), kLoopback) << host;
  EXPECT_FALSE(ResolveHost(""));
}

}  // namespace
}  // namespace platform
