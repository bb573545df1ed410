#include "base/tcp_layer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>

#include "base/host_calls.h"
#include "base/simple_socket.h"
#include "base/strings.h"
#include "support/support.h"

namespace publiclib {
namespace {

using platform::Endpoint;
using platform::Socket;

// Notes the events of one link.
class Client {
 public:
  std::string Events() const {
    const auto lock = TcpLayer::Lock();
    return m_strEvents;
  }
  std::string Data() const {
    const auto lock = TcpLayer::Lock();
    return m_strData;
  }
  bool WaitFor(std::string_view events) const {
    return test::WaitUntil([&] { return Events() == events; });
  }

 private:
  void OnConnect(int32_t result) { m_strEvents += Format("connect %d;", result); }
  void OnRecv(int32_t result, ByteSpan data) {
    if (onRecv) onRecv();
    m_strData += AsText(data);
    if (result != kTcpOk) m_strEvents += Format("recv %d;", result);
  }
  void OnError(int32_t code) { m_strEvents += Format("error %d;", code); }
  void OnClose() { m_strEvents += "close;"; }

  std::string m_strEvents;
  std::string m_strData;

 public:
  std::function<void()> onRecv;  // on the layer's thread, under its lock
  TcpLink<Client> link{this, {&Client::OnConnect, &Client::OnRecv, &Client::OnError, &Client::OnClose}};
};

class Tcp : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_listener.Open(Socket::Kind::Tcp).ok() && m_listener.Bind({platform::kLoopback, 0}).ok() &&
                m_listener.Listen().ok());
    ASSERT_TRUE(TcpLayer::Instance().Start());
  }
  void TearDown() override { TcpLayer::Instance().StopAndWait(); }

  Socket Accept() {
    Socket connection;
    Endpoint from;
    EXPECT_TRUE(test::WaitUntil([&] { return m_listener.Accept(connection, from).ok(); }));
    return connection;
  }
  // The server's end of the connection.
  Socket Connect(Client& client) {
    EXPECT_TRUE(client.link.Create());
    EXPECT_EQ(client.link.Connect(m_listener.LocalEndpoint(), 0), kTcpOk);
    EXPECT_TRUE(client.WaitFor("connect 0;"));
    return Accept();
  }
  // Returns once the layer has made a whole pass, so that a missing event is really missing.
  void Settle() {
    Client other;
    const Socket server = Connect(other);
    server.Send(AsBytes("x"));
    EXPECT_TRUE(test::WaitUntil([&] { return other.Data() == "x"; }));
  }

  test::TestClock m_clock;
  Socket m_listener;
};

TEST_F(Tcp, ServesMoreThan64LinksToTheirClose) {
  std::deque<Client> clients(100);
  std::vector<Socket> servers;
  for (Client& client : clients) servers.push_back(Connect(client));
  for (size_t i = 0; i < clients.size(); ++i) servers[i].Send(AsBytes(std::to_string(i)));
  ASSERT_TRUE(test::WaitUntil([&] { return clients.back().Data() == "99"; }));
  servers.clear();
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i].WaitFor("connect 0;close;"));
    EXPECT_EQ(clients[i].Data(), std::to_string(i));
  }

  // On Linux the second of these would raise SIGPIPE.
  EXPECT_TRUE(test::WaitUntil([&] { return clients[0].link.Send(AsBytes("late")) == -1; }));
  EXPECT_EQ(clients[0].link.Send(AsBytes("late")), -1);
}

TEST_F(Tcp, RefusedConnectEndsByItsTimeOutOrAtOnceWithoutOne) {
  Socket closedPort;
  ASSERT_TRUE(closedPort.Open(Socket::Kind::Tcp).ok() && closedPort.Bind({platform::kLoopback, 0}).ok());
  Client client;
  EXPECT_EQ(client.link.Connect(closedPort.LocalEndpoint(), 3000), kTcpNoSocket);
  ASSERT_TRUE(client.link.Create());
  ASSERT_EQ(client.link.Connect(closedPort.LocalEndpoint(), 3000), kTcpOk);
  m_clock.Advance(2999);
  Settle();
  EXPECT_EQ(client.Events(), "");
  m_clock.Advance(1);
  EXPECT_TRUE(client.WaitFor("connect 4358;"));

  // Without a time-out it ends at once.
  Client impatient;
  ASSERT_TRUE(impatient.link.Create());
  ASSERT_EQ(impatient.link.Connect(closedPort.LocalEndpoint(), 0), kTcpOk);
  EXPECT_TRUE(impatient.WaitFor("connect 4358;"));
}

TEST_F(Tcp, SilentLinkTimesOutBesideABusyOne) {
  Client silent, finished, busy;
  const Socket servers[] = {Connect(silent), Connect(finished), Connect(busy)};
  silent.link.SetRecvTimeout(5000);
  finished.link.SetRecvTimeout(5000);
  finished.link.SetRemainBytes(0);
  const std::jthread sender([&](const std::stop_token& stop) {
    for (int i = 0; i < 1000000 && !stop.stop_requested(); ++i) servers[2].Send(AsBytes("busy"));
  });
  ASSERT_TRUE(test::WaitUntil([&] { return !busy.Data().empty(); }));
  m_clock.Advance(5000);
  EXPECT_TRUE(silent.WaitFor("connect 0;recv 4361;"));
  EXPECT_EQ(finished.Events(), "connect 0;") << "nothing was expected";
}

TEST_F(Tcp, StopsReadingAtTheExpectedCountAndAtTheSpeedLimit) {
  Client client;
  const Socket server = Connect(client);
  client.link.SetRemainBytes(3);
  server.Send(AsBytes("abc"));
  ASSERT_TRUE(test::WaitUntil([&] { return client.link.GetState() == TcpState::AllReceived; }));

  client.link.SetRemainBytes(TcpLayer::kUnknownRemainBytes);
  client.link.SetRecvTimeout(1500);
  client.link.SetMaxRecvSpeed(1000);
  server.Send(Bytes(6000));
  ASSERT_TRUE(test::WaitUntil([&] { return client.Data().size() == 6003; }));
  m_clock.Advance(1000);
  Settle();
  server.Send(AsBytes("z"));
  m_clock.Advance(2000);
  Settle();
  EXPECT_EQ(client.Data().size(), 6003u);
  m_clock.Advance(1000);
  EXPECT_TRUE(test::WaitUntil([&] { return client.Data().size() == 6004; }));
  EXPECT_EQ(client.Events(), "connect 0;") << "holding back is no time-out";
}

TEST_F(Tcp, SendGivesUpOnAPeerThatDoesNotRead) {
  Client client;
  const Socket server = Connect(client);
  const std::jthread time([&](const std::stop_token& stop) {
    test::WaitUntil([&] {
      m_clock.Advance(500);
      return stop.stop_requested();
    });
  });
  const Bytes data(1 << 20);
  int32_t sent = 0;
  ASSERT_TRUE(test::WaitUntil([&] { return (sent = client.link.Send(data)) != std::ssize(data); }));
  EXPECT_GE(sent, 0);
}

TEST_F(Tcp, ResetIsAnErrorAndADestroyedLinkIsSilent) {
  Client reset, destroyed;
  Socket first = Connect(reset);
  const Socket second = Connect(destroyed);
  {
    const auto lock = TcpLayer::Lock();
    second.Send(AsBytes("unseen"));
    destroyed.link.Destroy();
  }
  first.SetAbortiveClose();
  first.Close();
  EXPECT_TRUE(reset.WaitFor("connect 0;error 4360;"));
  EXPECT_EQ(destroyed.Data(), "");
}

// As a segment that a link's bytes complete is written to disk: meanwhile other threads can have the layer's lock.
TEST_F(Tcp, WorkThatAnEventLeavesForLaterRunsOnceTheLayerHasLetGoOfItsLock) {
  Client client;
  const Socket server = Connect(client);
  std::atomic<bool> working = false;
  std::atomic<bool> taken = false;
  std::atomic<bool> done = false;
  bool deferred = false;  // under the layer's lock
  {
    const auto lock = TcpLayer::Lock();
    client.onRecv = [&] {
      deferred = UnlockedWorkScope::Add([&] {
        working = true;
        EXPECT_TRUE(test::WaitUntil([&] { return taken.load(); }, std::chrono::seconds(10)));
        done = true;
      });
    };
  }
  server.Send(AsBytes("x"));
  ASSERT_TRUE(test::WaitUntil([&] { return client.Data() == "x"; }));
  {
    const auto lock = TcpLayer::Lock();
    ASSERT_TRUE(deferred);
  }
  ASSERT_TRUE(test::WaitUntil([&] { return working.load(); }));
  {
    const auto lock = TcpLayer::Lock();
    taken = true;
  }
  EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }));
}

TEST_F(Tcp, SimpleSocketTalksAndGivesUpWhenItsThreadStops) {
  SimpleSocket socket;
  EXPECT_EQ(socket.SendAll(AsBytes("x")), -1);
  ASSERT_TRUE(socket.Create(SimpleSocket::Kind::Tcp) && socket.Connect(m_listener.LocalEndpoint(), 3000));
  const Socket server = Accept();
  EXPECT_EQ(socket.SendAll(AsBytes("ping")), 4);
  EXPECT_FALSE(socket.WaitReadable(0));

  Thread waiter;
  waiter.Start([&] { EXPECT_FALSE(socket.WaitReadable(3000)); });
  waiter.StopAndWait();

  server.Send(AsBytes("pong"));
  uint8_t buffer[8];
  ASSERT_TRUE(socket.WaitReadable(3000));
  EXPECT_EQ(socket.Recv(buffer), 4);
}

}  // namespace
}  // namespace publiclib
