#include "engine/live_scheduler.h"

#include "scheduler_fixture.h"

namespace zrp2p {
namespace {

using Texts = std::vector<std::string>;

class LiveSchedulerTest : public SchedulerTest {
 protected:
  LiveSchedulerTest() { Publish(10); }

  // With check codes. `tag` goes before the last segment, `tail` after it.
  std::string Window(int32_t first, int32_t last, const std::string& tag = "", const std::string& tail = "") const {
    std::string text = Format("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:%d\n", first);
    for (int32_t i = first; i <= last; ++i) {
      const std::string code = Format("SZ=3000&CK=%x\n", Crc16(video[i]));
      text += (i == last ? tag : "") + "#EXTINF:10,\n#EXT-SC:" + code + "#EXT-BC:" + code + Format("s%d.ts\n", i);
    }
    return text + tail;
  }

  void FollowOverHttp(const std::string& urls) {
    Create<HLSLiveHttpScheduler>(ZRP2P_TASK_LIVE, urls, false);
    Start();
  }

  // HTTP takes at most segments 0 to 4, with which the buffer lies between the two times.
  void FollowWithPeers(int32_t last) {
    cdn.Serve(kPlaylistPath, Window(0, last));
    Create<HLSLiveScheduler>(ZRP2P_TASK_LIVE, Url());
    Start();
  }
};

TEST_F(LiveSchedulerTest, RefreshesThePlaylistUntilItEndsAndSkipsWhatTheCdnLacks) {
  cdn.Serve(kPlaylistPath, Window(0, 2));
  cdn.Remove(TsPath(1));
  FollowOverHttp(Url());
  EXPECT_EQ(Ranges(1), Texts{"bytes=0-"});
  EXPECT_EQ(Read(2), video[2]);
  EXPECT_EQ(scheduler->GetLastErrorCode(), 0);

  cdn.Serve(kPlaylistPath, Window(2, 4, "", "#EXT-X-ENDLIST\n"));
  Tick(5);
  EXPECT_TRUE(Ranges(3).empty());
  Tick();
  EXPECT_EQ(Read(4), video[4]);
  const size_t fetched = cdn.RequestCount(kPlaylistPath);
  Tick(10);
  EXPECT_EQ(cdn.RequestCount(kPlaylistPath), fetched);
}

TEST_F(LiveSchedulerTest, FetchesTheNextPlaylistBeforeTheWindowSlidesBy) {
  struct Case {
    int32_t seconds, listed;
    std::vector<int32_t> ticks;  // those up to the tenth that fetch the playlist again
  };
  const Case cases[] = {
      {1, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {1, 4, {2, 4, 6, 8, 10}},
      {1, 6, {4, 8}},
      {2, 5, {5, 10}},  // a long window keeps the interval
      {10, 3, {5, 10}},
  };
  for (const auto& [seconds, listed, ticks] : cases) {
    SCOPED_TRACE(Format("%d segments of %d s", listed, seconds));
    std::string text = Format("#EXTM3U\n#EXT-X-TARGETDURATION:%d\n#EXT-X-MEDIA-SEQUENCE:0\n", seconds);
    for (int32_t i = 0; i < listed; ++i) text += Format("#EXTINF:%d,\ns%d.ts\n", seconds, i);
    cdn.Serve(kPlaylistPath, text);
    FollowOverHttp(Url());
    std::vector<int32_t> fetching;
    for (int32_t tick = 0; tick <= 10; ++tick) {
      const size_t before = cdn.RequestCount(kPlaylistPath);
      Tick();
      if (cdn.RequestCount(kPlaylistPath) > before) fetching.push_back(tick);
    }
    EXPECT_EQ(fetching, ticks);
  }
}

TEST_F(LiveSchedulerTest, AServerErrorIsAskedAgainAndSkipsNothing) {
  cdn.Serve(kPlaylistPath, Window(0, 2));
  for (const bool withPeers : {false, true}) {
    SCOPED_TRACE(withPeers ? "with peers" : "over HTTP");
    for (const std::string& path : {std::string(kPlaylistPath), TsPath(1)}) cdn.Script(path, {Reply::Status(503)});
    if (withPeers) {
      Create<HLSLiveScheduler>(ZRP2P_TASK_LIVE, Url());
    } else {
      Create<HLSLiveHttpScheduler>(ZRP2P_TASK_LIVE, Url(), false);
    }
    Start();
    EXPECT_EQ(Read(1), video[1]);
    EXPECT_EQ(Read(2), video[2]);
    EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
  }
}

TEST_F(LiveSchedulerTest, WaitsForAStreamThatHasNotBegunButFailsOnAMasterPlaylist) {
  cdn.Serve(kPlaylistPath, Window(0, -1));
  FollowOverHttp(Url());
  EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
  cdn.Serve(kPlaylistPath, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n");
  FollowOverHttp(Url());
  EXPECT_EQ(scheduler->GetLastErrorCode(), kHttpBodyIncomplete);
}

TEST_F(LiveSchedulerTest, SegmentsThatAreListedAlreadyMoveToTheNextServer) {
  services::HttpServer dying(services::kAnyLoopbackPort, [](const auto&) { return Reply{.then = Reply::Then::Close}; });
  for (services::HttpServer* server : {&dying, &cdn}) server->Serve(kPlaylistPath, Window(0, 2));
  FollowOverHttp(dying.Url(kPlaylistPath) + ';' + Url());
  EXPECT_EQ(cache->GetFinishedTsCount(false), 3);
}

TEST_F(LiveSchedulerTest, ReportsEachDiscontinuityOnceAndOnlyIfItRan) {
  GlobalConfig::M3u8UpdateInterval.Set(1);
  const Reply broken = Reply::Status(200, Window(0, 1, "#EXT-X-DISCONTINUITY\n"));
  const Reply whole = Reply::Status(200, Window(0, 1));
  cdn.Script(kPlaylistPath, {whole, broken, broken, whole, broken});
  FollowOverHttp(Url());
  Tick(5);
  scheduler->Stop();
  Settle();
  EXPECT_EQ(cache->GetTsCount(), 0);
  scheduler.reset();
  std::vector<Report> reports = TakeReports(kReportFinal);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["flowInterrupt"] + ' ' + reports[0]["p2pFlag"] + ' ' + reports[0]["http"], "2 2 6000");
}

TEST_F(LiveSchedulerTest, AsksForTheRarestBlockFirstAndFetchesWhatNoPeerHolds) {
  FollowWithPeers(4);
  const ScriptedPeer& rich = AddPeer(Segments(5, 6));
  AddPeer(Segments(5, 5));
  Tick(5);
  cdn.Serve(kPlaylistPath, Window(0, 7));
  Tick(2);

  EXPECT_EQ(rich.dataRequests.at(0).sequence, 6);
  EXPECT_EQ(cache->GetCounters().p2pBytes, 6000);
  EXPECT_EQ(Ranges(7), Texts{"bytes=0-2999"});
  EXPECT_TRUE(Ranges(5).empty() && Ranges(6).empty());
  for (const int32_t sequence : {5, 6, 7}) EXPECT_EQ(Read(sequence), video[sequence]);
}

TEST_F(LiveSchedulerTest, RescuesAnOldSegmentFromAPeerThatDoesNotDeliver) {
  GlobalConfig::LiveMaxExpiredTime.Set(2500);
  FollowWithPeers(4);
  AddPeer(Segments(5, 5)).sendsData = false;
  Tick(5);
  cdn.Serve(kPlaylistPath, Window(0, 5));
  ASSERT_TRUE(TickUntil([&] { return cache->IsTsComplete(5); }));
  EXPECT_EQ(Ranges(5), (Texts{"bytes=0-2047", "bytes=2048-2999"}));
  EXPECT_TRUE(Peers().Connected().front()->Requests().GetRequests().empty());
}

TEST_F(LiveSchedulerTest, ServesAPeerThatAsksAndAsksItInTurn) {
  FollowWithPeers(5);
  ScriptedPeer& asker = *peers.emplace_back(std::make_unique<ScriptedPeer>(77, kKey, Segments(5, 5)));
  for (int i = 0; i < 2; ++i) scheduler->OnPeerReq(asker.Request(PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 30}));
  scheduler->OnPeerReq(asker.Request(PeerCommand::DataReq, PeerDataReq{kKey, 1, 0, 3}));
  EXPECT_EQ(Peers().ConnectedCount(), 1);
  GlobalConfig::SafePlayTimeMax.Set(35);
  Tick(2);
  EXPECT_EQ(asker.dataAnswers.size(), 3u);
  EXPECT_EQ(cache->GetCounters().p2pBytes, 3000);
}

// User ids are no secret: a stranger may ask under the id of the viewer that the tracker names next.
TEST_F(LiveSchedulerTest, AStrangerWhoAsksUnderAPeersIdKeepsNoChannelFromThePeerThatTheTrackerNames) {
  for (const bool strangerFirst : {true, false}) {
    SCOPED_TRACE(strangerFirst ? "the stranger asks first" : "the tracker names the peer first");
    peers.clear();
    FollowWithPeers(5);
    const ScriptedPeer& peer = *peers.emplace_back(std::make_unique<ScriptedPeer>(900, kKey, Segments(5, 5)));
    PeerPacket forged = ScriptedPeer(900, kKey).Request(PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 30});
    forged.from.ip = platform::kLoopback + 1;
    const auto name = [&] { Peers().OnQuerySeedReturn(kor::Encode(PsQuerySeedRsp{.seeds = {{peer.Seed()}}})); };
    if (!strangerFirst) name();
    scheduler->OnPeerReq(forged);
    ASSERT_EQ(Peers().ConnectedCount(), 1);  // asked in turn
    if (strangerFirst) name();
    EXPECT_TRUE(TickUntil([&] { return !peer.bitmapRequests.empty(); }));
  }
}

// Two viewers behind one NAT: the tracker names the peer at the public IP that they share, and it writes from inside.
TEST_F(LiveSchedulerTest, APeerThatAsksFromInsideTheSharedPublicIpHasOneChannel) {
  enum class Order { AsksFirst, AsksWhileGreeted, AsksBeforeATick };
  const uint32_t shared = platform::kLoopback + 1;  // nothing answers there
  SharedState::PublicAddress.Set({shared, 1});
  for (const Order order : {Order::AsksFirst, Order::AsksWhileGreeted, Order::AsksBeforeATick}) {
    SCOPED_TRACE(order == Order::AsksFirst          ? "the peer asks first"
                 : order == Order::AsksWhileGreeted ? "the peer asks while its hello is unanswered"
                                                    : "the peer asks before a tick greets it");
    peers.clear();
    FollowWithPeers(5);
    const ScriptedPeer& peer = *peers.emplace_back(std::make_unique<ScriptedPeer>(900, kKey, Segments(5, 5)));
    const platform::Endpoint inside = peer.Seed().publicAddress.ToEndpoint();
    const SeedInfo seed{.innerAddress = PsServerAddr::From(inside),
                        .publicAddress = PsServerAddr::From({shared, inside.port}),
                        .uin = 900};
    const auto name = [&] { Peers().OnQuerySeedReturn(kor::Encode(PsQuerySeedRsp{.seeds = {{seed}}})); };
    const auto ask = [&] { scheduler->OnPeerReq(peer.Request(PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 30})); };
    if (order == Order::AsksFirst) ask();
    name();
    if (order == Order::AsksWhileGreeted) Peers().ConnectPeer(true);
    if (order != Order::AsksFirst) ask();
    EXPECT_TRUE(TickUntil([&] { return !peer.bitmapRequests.empty(); }));
    Tick(2);
    EXPECT_EQ(Peers().ConnectedCount() + Peers().PunchingCount(), 1);
  }
}

// A viewer may reach the tracker from one address and this player from another, as behind a NAT with several public
// addresses. A hello to the address that the tracker names goes unanswered.
TEST_F(LiveSchedulerTest, AViewerWhoseChannelFromElsewhereAnswersIsNotGreetedWhereTheTrackerNamesIt) {
  enum class Order { AsksFirst, NamedFirst };
  for (const Order order : {Order::AsksFirst, Order::NamedFirst}) {
    SCOPED_TRACE(order == Order::AsksFirst ? "the viewer asks first" : "the tracker names the viewer first");
    platform::Socket named;  // hears and never answers
    ASSERT_TRUE(named.Open(platform::Socket::Kind::Udp).ok() && named.Bind({platform::kLoopback + 1, 0}).ok());
    const auto hellos = [&] {
      publiclib::UdpService::Instance().SendTo(AsBytes("marker"), named.LocalEndpoint());
      int count = 0;
      EXPECT_TRUE(test::WaitUntil([&] {
        Bytes buffer(publiclib::UdpService::kMaxDatagram);
        platform::Endpoint from;
        while (const size_t size = std::max(named.RecvFrom(buffer, from).count, 0)) {
          const ByteSpan datagram(buffer.data(), size);
          if (AsText(datagram) == "marker") return true;
          const auto packet = DecodePeerMessage(datagram, from).packet;
          count += packet && std::holds_alternative<PeerHelloReq>(packet->body);
        }
        return false;
      }));
      return count;
    };
    peers.clear();
    FollowWithPeers(5);
    const ScriptedPeer& peer = *peers.emplace_back(std::make_unique<ScriptedPeer>(900, kKey, Segments(5, 5)));
    const SeedInfo seed{.publicAddress = PsServerAddr::From(named.LocalEndpoint()), .uin = 900};
    const auto name = [&] { Peers().OnQuerySeedReturn(kor::Encode(PsQuerySeedRsp{.seeds = {{seed}}})); };
    const auto ask = [&] { scheduler->OnPeerReq(peer.Request(PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 30})); };
    const auto answered = [&] { return !peer.bitmapRequests.empty(); };
    if (order == Order::AsksFirst) {
      ask();
      ASSERT_TRUE(TickUntil(answered));
    }
    name();
    Tick();
    if (order == Order::NamedFirst) {
      ask();
      ASSERT_TRUE(TickUntil(answered));
    }
    Tick(20);
    EXPECT_GT(hellos(), 0);  // the tracker's address gets its greeting, which a stranger under the id cannot prevent
    for (int round = 0; round < 3; ++round) {
      name();
      Tick(20);
    }
    EXPECT_EQ(hellos(), 0);
    EXPECT_EQ(Peers().ConnectedCount() + Peers().PunchingCount(), 1);
    EXPECT_TRUE(Peers().Connected().at(0)->HasHeardPeer() && !Peers().Connected().at(0)->IsRecvTimeout());
  }
}

TEST_F(LiveSchedulerTest, TheStreamReachesTheTrackerWheneverTheLoginComes) {
  const services::Tracker tracker(services::Tracker::Kind::Live);
  const auto holders = [&](size_t count) { return Await([&] { return tracker.Holders(kKey).size() == count; }); };
  FollowWithPeers(1);
  LogIn(PeerServerForLive::Instance(), tracker);
  EXPECT_TRUE(holders(1));
  scheduler->Suspend();
  EXPECT_TRUE(holders(0));
  scheduler->Resume();
  EXPECT_TRUE(holders(1));

  // The registry stops the trackers while the network allows no peers.
  PeerServerForLive::Instance().Stop();
  EXPECT_TRUE(holders(0));
  Tick();
  EXPECT_TRUE(Await([] { return PeerServerForLive::Instance().IsLoggedIn(); }));
  Tick();
  EXPECT_TRUE(holders(1));
  scheduler->Stop();
  EXPECT_TRUE(holders(0));
}

}  // namespace
}  // namespace zrp2p
