#include <mutex>

#include "p2p/peer_messages.h"
#include "p2p/server_client_fixture.h"
#include "services/stand_ins.h"

namespace zrp2p {
namespace {

constexpr int64_t kUin = 0x7'9000'0001;
constexpr uint32_t kShortUin = 0x9000'0001;

// Notes the host's two relay callbacks.
class Host {
 public:
  Host() {
    PunchHelper::RelayReqCallback.Set({OnRequest, reinterpret_cast<uintptr_t>(this)});
    PunchHelper::RelayRspCallback.Set({OnAnswer, reinterpret_cast<uintptr_t>(this)});
  }
  ~Host() {
    PunchHelper::RelayReqCallback.Reset();
    PunchHelper::RelayRspCallback.Reset();
  }

  std::vector<std::string> Calls() const {
    const std::lock_guard lock(m_lock);
    return m_vCalls;
  }

 private:
  static void ZRP2P_CALL OnRequest(uintptr_t host, int64_t uin, int32_t channelId, uint32_t ip, int32_t port) {
    Note(host, Format("request %" PRIx64 " %d %x %d", static_cast<uint64_t>(uin), channelId, ip, port));
  }
  static void ZRP2P_CALL OnAnswer(uintptr_t host, int32_t channelId, int32_t result) {
    Note(host, Format("answer %d %d", channelId, result));
  }
  static void Note(uintptr_t word, std::string call) {
    Host& host = *reinterpret_cast<Host*>(word);
    const std::lock_guard lock(host.m_lock);
    host.m_vCalls.push_back(std::move(call));
  }

  mutable std::mutex m_lock;
  std::vector<std::string> m_vCalls;
};

// Stands where the peer dispatcher does, and counts what one sender gets through to there.
struct Unclaimed {
  explicit Unclaimed(Endpoint from) : sender(from) { session.Bind({}); }
  void OnRecv(ByteSpan, Endpoint from) { count += from == sender; }

  const Endpoint sender;
  int count = 0;
  publiclib::UdpSession<Unclaimed> session{this, &Unclaimed::OnRecv};
};

class PunchHelperTest : public ServerClientTest {
 protected:
  // The punch client has sent its login afterwards.
  void StartByHand() {
    UseAsTrackers(tracker);
    GlobalConfig::PunchServerHost.Set("127.0.0.1");
    GlobalConfig::PunchServerPort.Set(server.Address().port);
    vod.Start();
    clock.RunSeconds(1);
    tracker.Say(LoginOk(kUin));
    test::RunEvents();
  }

  void LogInByHand() {
    StartByHand();
    server.Say(Answer(PunchCommand::LoginRsp));
    server.Heard();
    tracker.Heard();
    PunchSteps();
  }

  // "second:command" for each message that the server gets in the next few seconds.
  std::string Timeline(int seconds) {
    std::string timeline;
    for (int second = 0; second <= seconds; ++second) {
      if (second > 0) clock.RunSeconds(1);
      for (const Bytes& datagram : server.Heard()) {
        timeline += Format("%d:%d ", second, static_cast<int>(kor::Decode<PunchMessage>(datagram)->head.command));
      }
    }
    return timeline;
  }

  static Bytes Answer(PunchCommand command, int32_t result = 0, Endpoint address = {}) {
    return kor::Encode(PunchServerRsp{PunchProtocolHead::For(command), result, IpToString(address.ip), address.port});
  }
  static Bytes Request(uint32_t target, const char* ip, int32_t port, PunchCommand command = PunchCommand::PunchReq) {
    return kor::Encode(PunchRelayReq{PunchProtocolHead::For(command), 9, "", 0, target, ip, port});
  }
  static Steps PunchSteps() { return TakeSteps({ServerType::PunchEntry, ServerType::Punch}); }

  Remote tracker, server;
  Host host;
};

TEST_F(PunchHelperTest, BothClientsShareOneServerAndRelayToEachOther) {
  services::StandIns standIns;
  services::PunchServer second;
  standIns.punchServer.SetRedirect(second.Address());
  GlobalConfig::SetJsonConfig(standIns.Config());
  vod.Start();
  live.Start();
  clock.RunSeconds(1);
  ASSERT_TRUE(Await([&] { return vod.IsPunchLoggedIn() && live.IsPunchLoggedIn(); }));
  EXPECT_EQ(second.Players().size(), 2u);

  Steps expected;
  const auto relay = [&](PeerServer& from, int32_t channelId, int64_t target, int32_t result) {
    EXPECT_EQ(from.RelayPunchReq(channelId, target, second.Address()), kPunchOk);
    if (result == 0) {
      expected.push_back(
          Format("request %x %d 7f000001 %d", static_cast<uint32_t>(target), channelId, udp.BoundPort()));
    }
    expected.push_back(Format("answer %d %d", channelId, result));
    EXPECT_TRUE(Await([&] { return host.Calls().size() == expected.size(); }));
  };
  clock.RunSeconds(1);  // a heartbeat of each
  relay(vod, 1, live.Uin(), 0);
  relay(live, 2, vod.Uin(), 0);
  relay(live, 3, 12345, services::PunchServer::kUnknownTarget);
  EXPECT_EQ(host.Calls(), expected);

  const auto counters = [](PeerServer& client) {
    const PunchCounters c = client.TakeCounters().punch;
    return std::vector{c.heartbeatTimes, c.heartbeatOkTimes, c.relayTimes,
                       c.relayRspTimes,  c.relayOkTimes,     c.recvRelayReqTimes};
  };
  EXPECT_EQ(counters(vod), (std::vector<uint32_t>{1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(counters(live), (std::vector<uint32_t>{1, 1, 2, 2, 1, 1}));

  // The client that remains still hears the server.
  live.Stop();
  ASSERT_TRUE(Await([&] { return second.Players().size() == 1; }));
  relay(vod, 4, vod.Uin(), 0);
  Uninit();
}

TEST_F(PunchHelperTest, RequestForThisPlayerIsAnsweredAndItsSenderGreeted) {
  LogInByHand();
  const Remote requester;
  const int32_t port = requester.Address().port;
  server.Say(Request(kShortUin + 1, "127.0.0.1", port));
  EXPECT_EQ(Timeline(0), "");
  EXPECT_TRUE(host.Calls().empty());

  server.Say(Request(kShortUin, "127.0.0.1", port, PunchCommand::RelayReq));
  EXPECT_EQ(server.Heard(), std::vector<Bytes>{test::Hex("1A 1C 20 0C 36 09 '1.2.9.183' 0B  20 09 3C")});
  // One more than PeerHelloReqNum, because the requester has this player's public IP.
  EXPECT_EQ(requester.Heard(), std::vector(6, test::Hex("1A 10 01 20 02 36 09 '1.2.9.183' 41 27DC 50 09"
                                                        "63 0000000790000001 76 00 0B  2C 36 00 4C 5C")));

  server.Say(Request(kShortUin, "127.0.0.1", port + 65536));
  server.Say(Request(kShortUin, "localhost", port));
  EXPECT_EQ(Timeline(0), "0:8 0:8 ");
  EXPECT_TRUE(requester.Heard().empty());
  EXPECT_EQ(host.Calls().back(), Format("request 90000001 9 ffffffff %d", port));
  EXPECT_EQ(vod.TakeCounters().punch.recvRelayReqTimes, 4u);
}

TEST_F(PunchHelperTest, LoginsAndHeartbeatsAreRepeated) {
  GlobalConfig::PunchMaxNotHeartbeatTimes.Set(2);
  StartByHand();
  server.Say(Answer(PunchCommand::LoginRsp, 3));
  EXPECT_EQ(Timeline(20), "0:0 5:0 10:0 20:0 ");
  EXPECT_EQ(PunchSteps(), (Steps{"4 1 10204 3", "3 1 1020a 0", "3 2 1020a 0", "3 3 1020a 0"}));

  tracker.Heard();
  server.Say(Answer(PunchCommand::LoginRsp));
  EXPECT_EQ(tracker.Heard().size(), 1u);  // the heartbeat that names the punch server
  EXPECT_EQ(Timeline(18), "6:5 10:5 14:5 18:0 ");

  server.Say(Answer(PunchCommand::LoginRsp));
  server.Say(Answer(PunchCommand::HeartbeatRsp, -1));
  EXPECT_EQ(Timeline(0), "");
  server.Say(Answer(PunchCommand::HeartbeatRsp, kPunchResultLoginAgain));
  EXPECT_EQ(Timeline(0), "0:0 ");
  EXPECT_EQ(PunchSteps(), (Steps{"4 4 0 0", "4 0 1020c 0", "4 1 0 0", "4 0 10206 -1", "4 0 10206 -2"}));
}

TEST_F(PunchHelperTest, BadAnswersAndEndlessRedirectsAreNotFollowed) {
  StartByHand();
  server.Heard();
  server.Say(test::Hex("1A 10 02 20 01 0B  2C 36 00 4C"));  // another protocol
  server.Say(test::Hex("1A 1C 20 01 0B  2C"));              // cut short
  server.Say(Answer(PunchCommand::RedirectRsp, 0, {0, 0}));
  EXPECT_FALSE(vod.IsPunchLoggedIn());

  for (int i = 0; i < 20; ++i) server.Say(Answer(PunchCommand::RedirectRsp, 0, server.Address()));
  EXPECT_EQ(std::ssize(server.Heard()), LoginProgress::kMaxRedirects);
  vod.Stop();
  server.Say(Answer(PunchCommand::LoginRsp));
  EXPECT_FALSE(vod.IsPunchLoggedIn());
}

TEST_F(PunchHelperTest, NamingAPunchServerGivesAStrangerNoHold) {
  LogInByHand();
  const Remote stranger;
  Unclaimed unclaimed(stranger.Address());
  EXPECT_EQ(vod.RelayPunchReq(1, 2, {platform::kLoopback, 0}), kPunchRelayNotSent);
  EXPECT_EQ(vod.RelayPunchReq(1, 2, stranger.Address()), kPunchOk);

  // Only this player's own server passes requests on; another could aim its hellos anywhere.
  const Remote requester;
  for (const PunchCommand command : {PunchCommand::PunchReq, PunchCommand::RelayReq})
    stranger.Say(Request(kShortUin, "127.0.0.1", requester.Address().port, command));
  EXPECT_TRUE(requester.Heard().empty());
  EXPECT_TRUE(server.Heard().empty());

  // The address may be a peer's, whose messages have to get through; and it cannot move this player's login.
  stranger.Say(EncodePeerMessage(MakePeerHead(PeerCommand::HelloRsp, 1, 2, ""), PeerHelloRsp{}));
  stranger.Say(Answer(PunchCommand::RedirectRsp, 0, stranger.Address()));
  stranger.Say(Answer(PunchCommand::HeartbeatRsp, kPunchResultLoginAgain));
  EXPECT_EQ(unclaimed.count, 3);
  EXPECT_TRUE(vod.IsPunchLoggedIn());

  const Bytes relayAnswer = kor::Encode(PunchRelayRsp{PunchProtocolHead::For(PunchCommand::RelayRsp), 1, 0});
  stranger.Say(relayAnswer);
  EXPECT_EQ(host.Calls(), Steps{"answer 1 0"});
  for (uint32_t i = 1; i <= PunchHelper::kMaxPeerSessions; ++i) {
    vod.RelayPunchReq(1, 2, {platform::kLoopback + i, stranger.Address().port});
  }
  stranger.Say(relayAnswer);
  EXPECT_EQ(unclaimed.count, 4);
}

TEST_F(PunchHelperTest, ARelayAnswerStillArrivesAfterTheTrackerLogsInAgain) {
  LogInByHand();
  const Remote other;
  EXPECT_EQ(vod.RelayPunchReq(5, 2, other.Address()), kPunchOk);
  tracker.Say(Frame(PacketCommand::Heartbeat, PsHeartBeatRsp{PsResult::SessionInvalid}));
  tracker.Say(LoginOk(kUin));
  test::RunEvents();
  EXPECT_EQ(std::ssize(server.Heard()), 2);  // logged out and in again
  other.Say(kor::Encode(PunchRelayRsp{PunchProtocolHead::For(PunchCommand::RelayRsp), 5, 0}));
  EXPECT_EQ(host.Calls(), Steps{"answer 5 0"});
}

TEST_F(PunchHelperTest, RelayRequestCanGoThroughTheTracker) {
  LogInByHand();
  GlobalConfig::PunchWithPeerServer.Set(true);
  EXPECT_EQ(vod.RelayPunchReq(9, 0x5'0000'0006, {0x01020304, 8000}), kPunchOk);
  const PunchRelayReq expected{
      PunchProtocolHead::For(PunchCommand::RelayReq), 9, "1.2.3.4", 8000, 6, "127.0.0.1", udp.BoundPort()};
  EXPECT_EQ(tracker.Heard(), std::vector<Bytes>{kor::Encode(expected)});
}

}  // namespace
}  // namespace zrp2p
