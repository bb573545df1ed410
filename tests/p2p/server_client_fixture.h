// What the tests of the tracker, punch and upload-test clients share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "p2p/peer_server_for_live.h"
#include "p2p/stun_helper.h"
#include "p2p/upload_tester.h"
#include "support/support.h"

namespace zrp2p {

// Empties the reporter's queue. The server steps of the given types, each as "type tries code serverCode".
inline std::vector<std::string> TakeSteps(std::vector<ServerType> types) {
  std::vector<std::string> steps;
  while (auto item = Reportor::Instance().PopReport()) {
    const auto number = [&](const char* key) { return ToInt32(item->values[key]); };
    if (std::ranges::count(types, static_cast<ServerType>(number("svrType"))) == 0) continue;
    steps.push_back(Format("%d %d %x %d", number("svrType"), number("tryTimes"),
                           static_cast<unsigned>(number("errCode")), number("svrRetCode")));
  }
  return steps;
}

// A server or peer that the test plays by hand.
class Remote {
 public:
  Remote() {
    EXPECT_TRUE(m_socket.Open(platform::Socket::Kind::Udp).ok() && m_socket.Bind({platform::kLoopback, 0}).ok());
  }

  Endpoint Address() const { return m_socket.LocalEndpoint(); }
  // The library has handled the datagram when this returns.
  void Say(ByteSpan data) const { publiclib::UdpService::Instance().DispatchData(data, Address()); }

  // All that the library has sent here since the last call: a marker is sent after it, and waited for.
  std::vector<Bytes> Heard() const {
    const Bytes marker = test::Hex("'marker'");
    publiclib::UdpService::Instance().SendTo(marker, Address());
    std::vector<Bytes> datagrams;
    EXPECT_TRUE(test::WaitUntil([&] {
      Bytes buffer(publiclib::UdpService::kMaxDatagram);
      Endpoint from;
      while (const int32_t size = std::max(m_socket.RecvFrom(buffer, from).count, 0)) {
        if (from.port != publiclib::UdpService::Instance().BoundPort()) continue;
        if (datagrams.emplace_back(buffer.begin(), buffer.begin() + size) == marker) return true;
      }
      return false;
    }));
    std::erase(datagrams, marker);
    return datagrams;
  }

 private:
  platform::Socket m_socket;
};

// The UDP thread runs. The timer thread does not: the test moves the clock and runs the ticks.
class ServerClientTest : public testing::Test {
 protected:
  using Steps = std::vector<std::string>;

  ServerClientTest() { Init(); }
  ~ServerClientTest() override { Uninit(); }

  void Init() {
    GlobalConfig::UploadTestEnable.Set(false);
    vod.Reset();
    live.Reset();
    TakeSteps({});
    EXPECT_TRUE(udp.CreateSocket() && udp.Start());
    SharedState::LocalAddress.Set({0xC0A80102, udp.BoundPort()});
  }

  void Uninit() {
    vod.Reset();
    live.Reset();
    StopLoginThreads();
    udp.Close();
  }

  // Ends the NAT detection and the upload test that a login starts, as the library's Uninit does. A test that sets a
  // hook which those threads go through, such as a file fault, calls it first: a hook may go away only while no other
  // thread is inside it. Only a login that brings a new public address starts them again.
  static void StopLoginThreads() {
    StunHelper::Instance().StopAndWait();
    UploadTester::Instance().StopAndWait();
  }

  // Runs the posted events while it waits.
  static bool Await(const std::function<bool()>& condition) {
    return test::WaitUntil([&] {
      test::RunEvents();
      return condition();
    });
  }

  template <class Body>
  static Bytes Frame(PacketCommand command, const Body& body) {
    return CVideoPacket::MakeFrame(command, kor::Encode(body));
  }

  Bytes LoginOk(int64_t uin, PsLoginRsp::Heartbeat heartbeat = {}) const {
    return Frame(PacketCommand::Login,
                 PsLoginRsp{PsResult::Ok, uin, "key", heartbeat, {}, PsServerAddr::From(OwnAddress())});
  }

  // Makes one address both trackers, with every port.
  static void UseAsTrackers(const Remote& server) {
    GlobalConfig::PeerServerHost.Set("127.0.0.1");
    GlobalConfig::LivePeerServerHost.Set("127.0.0.1");
    using G = GlobalConfig;
    for (G::Port* port : {&G::PeerServerLoginPort, &G::PeerServerHeartbeatPort, &G::PeerServerReportPort,
                          &G::PeerServerQuerySeedPort, &G::PeerServerLogoutPort, &G::LivePeerServerPort}) {
      port->Set(server.Address().port);
    }
  }

  Endpoint OwnAddress() const { return {platform::kLoopback, udp.BoundPort()}; }

  test::TestClock clock;
  publiclib::UdpService& udp = publiclib::UdpService::Instance();
  PeerServer& vod = PeerServer::Instance();
  PeerServer& live = PeerServerForLive::Instance();
};

}  // namespace zrp2p
