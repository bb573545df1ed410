#include <atomic>
#include <thread>

#include "base/paths.h"
#include "base/random.h"
#include "config/global_info.h"
#include "p2p/registry_listener.h"
#include "p2p/server_client_fixture.h"
#include "services/stand_ins.h"

namespace zrp2p {
namespace {

using services::StandIns;
using services::Tracker;
using State = PeerServer::State;

// Plays a scheduler and the task registry.
struct Listener : PeerServerListener, RegistryListener {
  Listener() { SetRegistryListener(this); }
  ~Listener() override {
    SetRegistryListener(nullptr);
    PeerServer::Instance().RemoveListener(this);
    PeerServerForLive::Instance().RemoveListener(this);
  }

  void OnPeerServerLogin() override { ++logins; }
  void OnQuerySeedReturn(int32_t result, ByteSpan answer) override {
    EXPECT_EQ(DecodeQuerySeedRsp(answer, 0, seeds), result);
    lastResult = result;
    ++answers;
  }
  void PostPeerReq(PeerPacket) override {}
  void PostReportFileIDs() override { ++reportRequests; }
  size_t PendingEvents() const override { return 0; }

  std::vector<PeerInfo> seeds;
  std::atomic<int> logins = 0, answers = 0, lastResult = 0, reportRequests = 0;
};

class PeerServerTest : public ServerClientTest {
 protected:
  void LogIn(PeerServer& client) {
    client.Start();
    clock.RunSeconds(1);
    ASSERT_TRUE(Await([&] { return client.IsLoggedIn() && client.IsPunchLoggedIn(); }));
  }

  void LogInByHand(PeerServer& client, int64_t uin, PsLoginRsp::Heartbeat heartbeat = {}) {
    UseAsTrackers(server);
    client.Start();
    clock.RunSeconds(1);
    server.Say(LoginOk(uin, heartbeat));
    test::RunEvents();
    server.Heard();
    TakeSteps({});
  }

  // The seconds, of the next few, in which the server gets such a request.
  std::vector<int> SecondsWith(PacketCommand command, int seconds) {
    std::vector<int> hits;
    for (int second = 1; second <= seconds; ++second) {
      clock.RunSeconds(1);
      for (const CVideoPacket& request : Requests(server)) {
        if (request.body.head.command == command) hits.push_back(second);
      }
    }
    return hits;
  }

  static std::vector<CVideoPacket> Requests(const Remote& remote) {
    std::vector<CVideoPacket> requests;
    for (const Bytes& datagram : remote.Heard()) {
      requests.emplace_back().setRawData(datagram);
      EXPECT_EQ(requests.back().decode(), CVideoPacket::kOk);
    }
    return requests;
  }

  static Bytes Redirect(std::vector<Endpoint> logins, std::vector<Endpoint> queries = {}) {
    PsLoginRsp answer{PsResult::Redirect};
    std::ranges::transform(logins, std::back_inserter(answer.servers.login), PsServerAddr::From);
    std::ranges::transform(queries, std::back_inserter(answer.servers.query), PsServerAddr::From);
    return Frame(PacketCommand::Login, answer);
  }

  static Steps TrackerSteps() { return TakeSteps({ServerType::TrackerEntry, ServerType::Tracker}); }

  Remote server;
};

TEST_F(PeerServerTest, WholeSessionWithTheStandIns) {
  for (const bool redirect : {false, true}) {
    SCOPED_TRACE(redirect);
    StandIns standIns;
    Tracker& tracker = standIns.tracker;
    tracker.SetRedirect(redirect);
    GlobalConfig::SetJsonConfig(standIns.Config());
    Listener listener;
    vod.AddLoginListener(&listener);
    EXPECT_EQ(vod.ReportResource({"1"}, {}, true), kPsNotLoggedIn);

    LogIn(vod);
    EXPECT_EQ(TrackerSteps(), redirect ? (Steps{"1 1 0 302", "2 1 0 0"}) : Steps{"2 1 0 0"});
    EXPECT_EQ(listener.logins, 1);
    EXPECT_EQ(listener.reportRequests, 1);
    EXPECT_EQ(SharedState::PublicAddress(), OwnAddress());
    EXPECT_EQ(SharedState::Uin(), vod.Uin());
    vod.ReportResource({"1", "2"}, {}, true);
    vod.ReportResource({"3"}, {"1"}, false);
    ASSERT_TRUE(Await([&] {
      const Tracker::Player player = tracker.Players().at(vod.Uin());
      return player.heartbeats > 0 && player.fileIds == std::set<std::string>{"2", "3"};
    }));

    EXPECT_EQ(vod.AddQuerySeedListener("2", 30, &listener), kPsOk);
    ASSERT_TRUE(Await([&] { return listener.answers == 1; }));
    EXPECT_EQ(listener.lastResult, 0);

    vod.Stop();
    EXPECT_EQ(vod.GetState(), State::Stopped);
    EXPECT_TRUE(Await([&] { return tracker.Players().empty() && standIns.punchServer.Players().empty(); }));
    // The next round has other servers, and a socket that knows no session.
    Uninit();
    Init();
  }
}

TEST_F(PeerServerTest, ServersAreFoundByName) {
  StandIns standIns;
  services::HttpDnsServer names;
  GlobalConfig::SetJsonConfig(standIns.Config());
  for (GlobalConfig::String* host : {&GlobalConfig::PeerServerHost, &GlobalConfig::PunchServerHost}) {
    // A name of its own, which no cache holds yet.
    host->Set(Format("server%u.test", publiclib::RandomWord()));
    names.SetHost((*host)(), {platform::kLoopback});
  }
  DnsThread& dns = DnsThread::Instance();
  dns.SetHttpDnsServers(std::vector{names.Address()});
  dns.Start();
  LogIn(vod);
  dns.StopAndWait();
  dns.SetHttpDnsServers(std::nullopt);
}

TEST_F(PeerServerTest, BothClientsFindEachOtherAtOneTracker) {
  StandIns standIns;
  const Endpoint tracker = standIns.liveTracker.Address();
  GlobalConfig::SetJsonConfig(standIns.Config());
  GlobalConfig::PeerServerLoginPort.Set(tracker.port);
  GlobalConfig::PeerServerHeartbeatPort.Set(tracker.port);
  GlobalConfig::PeerServerReportPort.Set(tracker.port);
  GlobalConfig::PeerServerQuerySeedPort.Set(tracker.port);
  SharedState::Nat.Set(NatType::PortRestricted);
  vod.Start();
  LogIn(live);
  ASSERT_TRUE(Await([&] { return vod.IsPunchLoggedIn(); }));
  ASSERT_NE(vod.Uin(), live.Uin());

  Listener first, second;
  vod.ReportResource({"1"}, {}, true);
  live.ReportResource({"2"}, {}, true);
  vod.AddQuerySeedListener("2", 30, &first);
  live.AddQuerySeedListener("1", 30, &second);
  ASSERT_TRUE(Await([&] { return first.answers == 1 && second.answers == 1; }));
  ASSERT_EQ(first.seeds.size(), 1u);
  ASSERT_EQ(second.seeds.size(), 1u);
  EXPECT_EQ(second.seeds[0].uin, vod.Uin());
  const PeerInfo& seed = first.seeds[0];
  EXPECT_EQ(seed.uin, live.Uin());
  EXPECT_EQ(seed.platform, kDesktopPlatform);
  EXPECT_EQ(seed.natType, NatType::PortRestricted);
  EXPECT_EQ(seed.innerAddress, SharedState::LocalAddress());
  EXPECT_EQ(seed.publicAddress, OwnAddress());
  EXPECT_EQ(seed.relayAddress, standIns.punchServer.Address());
  for (PeerServer* client : {&vod, &live}) {
    const PeerServerCounters counters = client->TakeCounters();
    EXPECT_EQ(std::tuple(counters.reportOkTimes, counters.qrySeedOkTimes), std::tuple(1u, 1u));
  }
}

TEST_F(PeerServerTest, ALostRequestDoesNotTakeALaterAnswerOfTheOtherClient) {
  LogInByHand(vod, 1, {1000, 0, 0});
  LogInByHand(live, 2, {1000, 0, 0});
  ASSERT_EQ(std::pair(vod.Uin(), live.Uin()), (std::pair<int64_t, int64_t>(1, 2)));
  vod.ReportResource({"1"}, {}, true);
  clock.Advance(4000);
  live.ReportResource({"1"}, {}, true);
  server.Say(Frame(PacketCommand::ReportResource, PsReportResourceRsp{}));
  EXPECT_EQ(live.TakeCounters().reportOkTimes, 1u);
}

TEST_F(PeerServerTest, LogsInAgainWhenTheTrackerHasLostTheSession) {
  StandIns standIns;
  standIns.tracker.SetRedirect(true);
  standIns.tracker.SetHeartbeat(1, 3);
  GlobalConfig::SetJsonConfig(standIns.Config());
  Listener listener;
  vod.AddLoginListener(&listener);
  const Value<int64_t>& current = vod.CurrentUin();  // as the channels read it
  LogIn(vod);
  const int64_t uin = vod.Uin();
  EXPECT_EQ(current(), uin);

  standIns.tracker.ExpireSessions();
  clock.RunSeconds(1);
  ASSERT_TRUE(Await([&] { return listener.logins >= 2 && standIns.tracker.Players().contains(uin); }));
  EXPECT_EQ(vod.Uin(), uin);

  standIns.tracker.Restart();
  clock.RunSeconds(1);
  ASSERT_TRUE(Await([&] { return standIns.punchServer.Players().contains(static_cast<uint32_t>(uin + 1)); }));
  EXPECT_EQ(vod.Uin(), uin + 1);
  EXPECT_EQ(current(), uin + 1);
}

TEST_F(PeerServerTest, ManyRefusalsStartOneLoginAndStillReachTheListener) {
  LogInByHand(vod, 1);
  Listener listener;
  vod.AddQuerySeedListener("5", 30, &listener);
  server.Heard();
  server.Say(Frame(PacketCommand::QuerySeed, PsQuerySeedRsp{PsResult::SessionInvalid, 0, "5"}));
  server.Say(Frame(PacketCommand::ReportResource, PsReportResourceRsp{PsResult::SessionInvalid}));
  server.Say(Frame(PacketCommand::Heartbeat, PsHeartBeatRsp{PsResult::SessionInvalid}));
  EXPECT_EQ(listener.lastResult, 10003);
  EXPECT_EQ(Requests(server).size(), 1u);
  EXPECT_EQ(TrackerSteps(), (Steps{"2 0 1010e 10003", "2 0 1010c 10003", "2 0 1010d 10003"}));
}

TEST_F(PeerServerTest, UnansweredLoginsComeEverMoreRarely) {
  UseAsTrackers(server);
  GlobalConfig::PeerServerMaxLoginInterval.Set(12);
  vod.Start();
  EXPECT_EQ(SecondsWith(PacketCommand::Login, 45), (std::vector{1, 6, 11, 21, 33, 45}));
  EXPECT_EQ(TrackerSteps(), (Steps{"1 1 1010f 0", "1 2 1010f 0", "1 3 1010f 0", "1 4 1010f 0", "1 5 1010f 0"}));
}

TEST_F(PeerServerTest, WalksTheRedirectListThenReturnsToTheEntryPort) {
  const Remote refusing, silent;
  UseAsTrackers(server);
  vod.Start();
  clock.RunSeconds(1);
  server.Heard();
  server.Say(Redirect({server.Address(), {}, refusing.Address(), silent.Address()}));
  EXPECT_EQ(vod.GetState(), State::Redirected);
  EXPECT_EQ(refusing.Heard().size(), 1u);
  refusing.Say(Frame(PacketCommand::Login, PsLoginRsp{PsResult{7}}));
  EXPECT_EQ(silent.Heard().size(), 1u);
  EXPECT_EQ(SecondsWith(PacketCommand::Login, 5), std::vector{5});
  EXPECT_EQ(TrackerSteps(), (Steps{"1 1 0 302", "2 1 1010b 7", "1 2 1010f 0"}));
}

TEST_F(PeerServerTest, ServersThatNameEachOtherAreNotFollowedForEver) {
  const Remote other;
  UseAsTrackers(server);
  vod.Start();
  clock.RunSeconds(1);
  int logins = 0;
  for (const Remote *at = &server, *next = &other; !at->Heard().empty() && logins < 100; std::swap(at, next)) {
    ++logins;
    at->Say(Redirect({next->Address()}));
  }
  EXPECT_EQ(logins, LoginProgress::kMaxRedirects + 1);
}

TEST_F(PeerServerTest, HeartbeatsFollowTheLoginAnswerOrElseTheSettings) {
  GlobalConfig::PeerServerHeartbeatInterval.Set(4);
  LogInByHand(vod, 1, {0, 0, 0});
  EXPECT_EQ(SecondsWith(PacketCommand::Heartbeat, 9), (std::vector{4, 8}));
  vod.Reset();
  LogInByHand(vod, 1, {3, 1, 0});
  EXPECT_EQ(SecondsWith(PacketCommand::Heartbeat, 12), (std::vector{3, 6, 9, 12}));
  EXPECT_TRUE(vod.IsLoggedIn());
}

TEST_F(PeerServerTest, LiveClientRepeatsLostHeartbeatsThenLogsInAgain) {
  LogInByHand(live, 1, {10, 2, 0});
  EXPECT_FALSE(PathExists(AppDataPath("ps.dat")));
  EXPECT_EQ(SharedState::Uin(), 0);
  EXPECT_EQ(SecondsWith(PacketCommand::Heartbeat, 14), (std::vector{10, 14}));
  server.Say(Frame(PacketCommand::Heartbeat, PsHeartBeatRsp{}));
  EXPECT_EQ(SecondsWith(PacketCommand::Heartbeat, 17), (std::vector{6, 10, 14}));
  EXPECT_EQ(SecondsWith(PacketCommand::Login, 1), std::vector{1});
  EXPECT_EQ(TrackerSteps(), Steps{"2 3 10112 0"});
}

TEST_F(PeerServerTest, BadAnswersAndThoseToAStoppedClientChangeNothing) {
  UseAsTrackers(server);
  vod.Start();
  clock.RunSeconds(1);
  Bytes cut = LoginOk(1);
  cut.pop_back();
  server.Say(cut);
  server.Say(Frame(PacketCommand::Login, PsLogoutReq{}));
  server.Say(Frame(PacketCommand::Torrent, PsLoginRsp{}));
  Remote().Say(LoginOk(1));
  EXPECT_EQ(TrackerSteps(), (Steps{"2 0 10115 0", "2 0 10115 0"}));

  vod.Stop();
  server.Say(LoginOk(1));
  EXPECT_EQ(vod.GetState(), State::NotLoggedIn);
  EXPECT_EQ(Requests(server).size(), 1u);  // the login, and no logout
}

TEST_F(PeerServerTest, AStoppedClientStillHearsAnswersAndResumesItsCountdown) {
  LogInByHand(vod, 1);
  Listener listener;
  vod.AddQuerySeedListener("5", 30, &listener);
  vod.Stop();
  server.Heard();
  server.Say(Frame(PacketCommand::QuerySeed, PsQuerySeedRsp{PsResult::SessionInvalid, 0, "5"}));
  EXPECT_EQ(listener.answers, 1);
  EXPECT_TRUE(Requests(server).empty());

  vod.Start();
  EXPECT_EQ(SecondsWith(PacketCommand::Login, 6), std::vector{5});
}

TEST_F(PeerServerTest, StateFileCarriesTheSessionOverUnlessItIsDamaged) {
  const std::string path = AppDataPath("ps.dat");
  LogInByHand(vod, 0x0102030405);
  const Bytes saved = test::Hex("0504030201000000 03000000 'key'");
  EXPECT_EQ(test::ReadFile(path), saved);
  {
    StopLoginThreads();
    const test::FileFault fullDisk(test::FileFault::Operation::Write, "ps.dat", ENOSPC);
    server.Say(LoginOk(9));
    EXPECT_EQ(vod.Uin(), 9);
    EXPECT_EQ(test::ReadFile(path), saved);
  }

  const struct {
    const char* content;
    int64_t uin;
    const char* key;
  } cases[] = {{"0700000000000000 03000000 'key'", 7, "key"},
               {"0700000000000000 03000000 'k' 00 'y'", 7, "k"},
               {"0700000000000000 04000000 'key'", 0, ""},
               {"0700000000000000 FFFFFFFF 'key'", 0, ""},
               {"0700000000000000 0300", 0, ""}};
  for (const auto& [content, uin, key] : cases) {
    SCOPED_TRACE(content);
    vod.Reset();
    server.Heard();
    test::WriteFile(path, test::Hex(content));
    vod.Start();
    clock.RunSeconds(1);
    const CVideoPacketBody login = Requests(server).at(0).body;
    EXPECT_EQ(std::tuple(login.head.clientId, login.head.flag, login.head.platform), std::tuple(uin, 1, 10204));
    ASSERT_EQ(login.auth.size(), 1u);
    EXPECT_EQ(std::tuple(login.auth[0].uin, login.auth[0].sessionKey), std::tuple(uin, key));
  }
}

TEST_F(PeerServerTest, HostGetsTheSeedsThatNoListenerAskedFor) {
  struct Call {
    int32_t fileId, total;
    Bytes records;
  };
  std::vector<Call> calls;
  struct Host {
    static void ZRP2P_CALL OnSeeds(uintptr_t word, int32_t fileId, int32_t total, const ZRP2P_SeedInfo* seeds,
                                   int32_t count) {
      // Under the session lock this would never return.
      std::thread([] { PeerServer::Instance().Uin(); }).join();
      const ByteSpan records(reinterpret_cast<const uint8_t*>(seeds), count * sizeof(ZRP2P_SeedInfo));
      reinterpret_cast<std::vector<Call>*>(word)->push_back({fileId, total, ToBytes(records)});
    }
  };
  PeerServer::QuerySeedCallback.Set({Host::OnSeeds, reinterpret_cast<uintptr_t>(&calls)});
  LogInByHand(vod, 1);
  Listener listener;
  vod.AddQuerySeedListener("5", 30, &listener);

  const auto From = PsServerAddr::From;
  const SeedInfo seed{10204, 3, From({0x01020304, 0x0506}), From({0x11121314, 0x1516}), From({0x21222324, 0x2526}), -2};
  const auto answer = [&](const char* fileId, std::vector<SeedInfo> seeds) {
    server.Say(Frame(PacketCommand::QuerySeed, PsQuerySeedRsp{PsResult::Ok, 0, fileId, {seeds}, 9}));
  };
  answer("5", {seed});
  answer("6", {});
  answer("4000000000", {seed});
  vod.RemoveListener(&listener);
  answer("5", {seed, seed});
  PeerServer::QuerySeedCallback.Reset();

  EXPECT_EQ(listener.answers, 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(static_cast<uint32_t>(calls[0].fileId), 4000000000u);
  EXPECT_EQ(calls[0].total, 9);
  EXPECT_EQ(calls[0].records, test::Hex("DC27 03 00  04030201 0605 0000  14131211 1615 0000  24232221 2625 000000000000"
                                        "FEFFFFFFFFFFFFFF"));
  EXPECT_EQ(calls[1].records.size(), 80u);
}

TEST_F(PeerServerTest, EachInitRunsTheUploadTestAfterItsLogin) {
  publiclib::TcpLayer::Instance().Start();
  GlobalConfig::UploadTestInterval.Set(-1);
  for (int round = 0; round < 2; ++round) {
    StandIns standIns;
    GlobalConfig::SetJsonConfig(standIns.Config());
    GlobalConfig::UploadTestEnable.Set(true);
    SharedState::MaxUploadChannels.Reset();
    LogIn(vod);
    EXPECT_TRUE(Await([&] { return SharedState::MaxUploadChannels() == 50; }));
    EXPECT_EQ(standIns.uploadTestServer.LoginCount(), 1);
    Uninit();
    Init();
  }
  publiclib::TcpLayer::Instance().StopAndWait();
}

}  // namespace
}  // namespace zrp2p
