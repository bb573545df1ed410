// Feeds a fuzzer's input to both tracker clients and their punch clients, which all use one server address. There is no
// socket, so nothing is sent to the addresses that the input names, and every file operation fails.
#pragma once

#include <cerrno>
#include <functional>

#include "base/singleton.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "p2p/peer_server_for_live.h"
#include "support/support.h"

class ServerSession {
 public:
  ServerSession() {
    // For good, because NAT detection may go on running between inputs.
    publiclib::Singleton<NoFiles>();
    using Config = zrp2p::GlobalConfig;
    for (auto* host : {&Config::PeerServerHost, &Config::LivePeerServerHost, &Config::PunchServerHost}) {
      host->Set("127.0.0.1");
    }
    Config::PeerServerLoginPort.Set(kServer.port);
    Config::UploadTestEnable.Set(false);
    for (zrp2p::PeerServer* client : m_clients) client->Start();
    m_clock.RunSeconds(1);
  }
  ~ServerSession() {
    for (zrp2p::PeerServer* client : m_clients) client->Reset();
  }

  static void Deliver(ByteSpan datagram) { publiclib::UdpService::Instance().DispatchData(datagram, kServer); }
  static void DeliverFrame(PacketCommand command, ByteSpan body) { Deliver(CVideoPacket::MakeFrame(command, body)); }

  // The input is a row of messages, each behind one byte with its length. A second passes after each.
  void Play(ByteSpan input, const std::function<void(ByteSpan message)>& deliver) {
    while (!input.empty()) {
      const ByteSpan message = input.subspan(1, std::min<size_t>(input[0], input.size() - 1));
      input = input.subspan(1 + message.size());
      if (!message.empty()) deliver(message);
      m_clock.RunSeconds(1);
    }
  }

 private:
  struct NoFiles {
    test::FileFault fault{[](auto, const auto&) { return EACCES; }};
  };

  // The default port of the live tracker and of the punch server.
  static constexpr platform::Endpoint kServer{platform::kLoopback, 8000};

  test::TestClock m_clock;
  zrp2p::PeerServer* const m_clients[2] = {&zrp2p::PeerServer::Instance(), &zrp2p::PeerServerForLive::Instance()};
};
