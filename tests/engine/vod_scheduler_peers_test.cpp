// The on-demand and offline schedulers with torrents, peers and the tracker.
#include "engine/offline_scheduler.h"
#include "scheduler_fixture.h"
#include "services/torrent_server.h"

namespace zrp2p {
namespace {

using Texts = std::vector<std::string>;

// Sets a torrent server and scripted peers beside the CDN. Each of the 8 segments has 40000 bytes,
// which is 40 pieces of 1024 with the last one short.
class VodPeersTest : public SchedulerTest {
 protected:
  static constexpr size_t kSize = 40000;  // two blocks

  // HTTP takes segments 0 to 2, and leaves 3 to 7 to the peers.
  VodPeersTest() {
    // Least and greatest are set alike, which leaves one possible level. With 10 seconds a
    // segment, 15 seconds past the one being played end inside segment 2, and there HTTP stops.
    for (auto* time : {&GlobalConfig::VodEmergencyTimeMin, &GlobalConfig::VodEmergencyTimeMax}) time->Set(5);
    for (auto* time : {&GlobalConfig::VodSafePlayTimeMin, &GlobalConfig::VodSafePlayTimeMax}) time->Set(15);
    GlobalConfig::GVMServerHost.Set("127.0.0.1");
    GlobalConfig::GVMServerPort.Set(torrents.Address().port);
    Publish(8, kSize);
    torrents.AddResource(kKey, video);
    Create<HLSVodScheduler>(ZRP2P_TASK_VOD, Url());
  }

  // Ticks until the next torrent request has gone out, and waits for its step report.
  int32_t LoadTorrent(int ticks = 1) {
    Tick(ticks);
    // The codes awaited here are not negative, kGvmOk included, so -1 stands for a report that has
    // not come. Reports of other step types are dropped on the way.
    int32_t error = -1;
    EXPECT_TRUE(Await([&] {
      for (Report& step : TakeReports(kReportStep)) {
        if (step["svrType"] == "7") error = ToInt32(step["errCode"]);
      }
      return error >= 0;
    }));
    return error;
  }

  // Leaves two pieces of segment 3 asked of a peer that does not answer.
  ScriptedPeer& AskSilentPeer() {
    Start();
    EXPECT_EQ(LoadTorrent(), kGvmOk);
    ScriptedPeer& peer = AddPeer(Segments(3, 7));
    peer.sendsData = false;
    EXPECT_TRUE(TickUntil([&] { return !peer.dataRequests.empty(); }));
    EXPECT_EQ(CountPieces(PieceState::PeerRequested), 2);
    return peer;
  }
  // Needs a connected peer, since front() of an empty list is undefined. The tests compare this
  // with the pieces marked PeerRequested to see that the cache and the peer's request list agree.
  size_t Outstanding() const { return Peers().Connected().front()->Requests().GetRequests().size(); }

  services::TorrentServer torrents;
};

TEST_F(VodPeersTest, KeepsAPeersWindowFullAcrossBlocksAndSegmentsWithinOneTick) {
  Start();
  ASSERT_EQ(LoadTorrent(), kGvmOk);
  auto held = Segments(4, 7);
  held.erase(5);
  const ScriptedPeer& peer = AddPeer(held);
  ASSERT_TRUE(TickUntil([&] { return !peer.dataRequests.empty(); }));

  // A peer is asked for two pieces at first, as AskSilentPeer shows, yet 120 have come: the
  // answers themselves must call for the next requests, without waiting for a tick.
  EXPECT_EQ(cache->GetCounters().p2pBytes, static_cast<int64_t>(3 * kSize));
  EXPECT_EQ(cache->GetCounters().p2pRepeatedBytes, 0);
  for (const auto& [sequence, data] : held) EXPECT_EQ(Read(sequence), data);
  scheduler->Stop();
  Settle();
  Report report = TakeReports(kReportFinal).at(0);
  // Three segments of 40 pieces are 120 answers, their two blocks each make 6 checks, and one peer
  // was punched.
  EXPECT_EQ(report["dataRspCount"] + ' ' + report["checkSuccTimes"] + ' ' + report["directPunchOkCount"], "120 6 1");
}

TEST_F(VodPeersTest, AsksPeersForNothingThatNoTorrentCouldCheck) {
  const struct {
    int32_t error;
    std::function<void(GvmRsp&)> tamper;
  } cases[] = {
      {kGvmServerError, [](GvmRsp& answer) { answer.errorCode = 9; }},
      {kGvmWrongResource, [](GvmRsp& answer) { answer.resourceId += 'x'; }},
      {kGvmCheckFailed, [](GvmRsp& answer) { ++answer.file.tsSizes.back(); }},
  };
  Start();
  // With the size known, segment 3 still lacks the checksums that a torrent would bring.
  cache->SetTsFileSize(3, kSize);
  const ScriptedPeer& peer = AddPeer(Segments(3, 7));
  for (const auto& c : cases) {
    torrents.SetTamper(c.tamper);
    // The first request goes out on the first tick, a repeat after a failure within three.
    EXPECT_EQ(LoadTorrent(&c == cases ? 1 : 3), c.error);
  }
  Tick(4);
  // Three failures end the attempts. The bitmap request below proves that the peer was connected,
  // so the data requests are not missing for want of a peer.
  EXPECT_EQ(torrents.Requests().size(), 3u);
  EXPECT_FALSE(scheduler->HasTorrentFiles());
  EXPECT_FALSE(peer.bitmapRequests.empty());
  EXPECT_TRUE(peer.dataRequests.empty());
}

TEST_F(VodPeersTest, FetchesTorrentsFileByFileAheadOfTheDownload) {
  torrents.AddResource(kKey, video, 4);
  Start();
  ASSERT_EQ(LoadTorrent(), kGvmOk);
  ASSERT_EQ(LoadTorrent(3), kGvmOk);
  Tick(3);
  Texts asked;
  for (const GvmReq& request : torrents.Requests())
    asked.push_back(Format("%d %d", request.fileIndex, request.tsIndex));
  // Eight segments at four to a file need two torrents. The three ticks after the second bring no
  // third request, and the checksum of segment 7 shows that the second was taken in.
  EXPECT_EQ(asked, (Texts{"0 4", "2 5"}));
  EXPECT_TRUE(scheduler->HasTorrentFiles() && cache->GetTsInfo(7)->hasMD5);
}

TEST_F(VodPeersTest, HttpTakesOverWhatAPeerOwesWhenTimeRunsShort) {
  AskSilentPeer();
  // Playing segment 2 leaves too little time for 3. The peer owes pieces 0 and 1, bytes 0 to 2047,
  // so HTTP fetches these on their own and then the rest, and the peer's requests are withdrawn.
  Read(2);
  Tick();
  EXPECT_EQ(Ranges(3), (Texts{"bytes=0-2047", "bytes=2048-39999"}));
  EXPECT_EQ(Outstanding(), 0u);
  EXPECT_EQ(Read(3), video[3]);
}

TEST_F(VodPeersTest, AHoleIsTakenFromThePeerOnlyWhenItsDownloadStarts) {
  AskSilentPeer();
  Read(1);
  // The two owed pieces make a hole of 2048 bytes, and a hole must be larger than the limit to be
  // fetched: 2048 leaves it to the peer, 2047 does not.
  GlobalConfig::HttpMinFillHoleSize.Set(2048);
  Tick();
  EXPECT_TRUE(Ranges(3).empty());
  EXPECT_EQ(Peers().Connected().front()->Requests().GetStats().failed, 0);

  GlobalConfig::HttpMinFillHoleSize.Set(2047);
  // The connection closes without an answer, so the range must be given back: no piece may stay
  // marked for HTTP, and those marked for the peer must match its open requests.
  cdn.Script(TsPath(3), {Reply{.then = Reply::Then::Close}});
  Tick();
  EXPECT_EQ(Ranges(3), Texts{"bytes=0-2047"});
  EXPECT_EQ(CountPieces(PieceState::HttpRequested), 0);
  EXPECT_EQ(CountPieces(PieceState::PeerRequested), static_cast<int>(Outstanding()));
}

TEST_F(VodPeersTest, NoPieceStaysRequestedWithNothingBehindIt) {
  ScriptedPeer& peer = AskSilentPeer();
  peer.sendsData = true;
  peer.sizeError = 1;
  ASSERT_TRUE(TickUntil([&] { return peer.dataRequests.size() > 1; }));
  EXPECT_EQ(peer.dataRequests[1].firstPiece, 0);  // asked again after the time-out
  EXPECT_EQ(cache->GetCounters().p2pBytes, 0);
  EXPECT_EQ(CountPieces(PieceState::PeerRequested), 0);

  peer.sendsData = false;
  Tick();
  // If nothing were on order here, the zero after the stop would prove nothing.
  ASSERT_GT(CountPieces(PieceState::PeerRequested), 0);
  scheduler->Stop();
  Settle();
  EXPECT_EQ(CountPieces(PieceState::PeerRequested), 0);
}

TEST_F(VodPeersTest, GivesUpPeersThatVanishNeverAnswerOrCannotBeReached) {
  AskSilentPeer();
  const auto gone = std::move(peers);
  SharedState::Nat.Set(NatType::Symmetric);
  const ScriptedPeer mute(1, kKey);
  SeedInfo unreachable = mute.Seed();
  unreachable.uin = 2;
  unreachable.nat = static_cast<int8_t>(NatType::Symmetric);
  Peers().OnQuerySeedReturn(kor::Encode(PsQuerySeedRsp{.seeds = {{mute.Seed(), unreachable}}}));
  // Both seeds enter the pool but one is punched: with a symmetric NAT at both ends no attempt is
  // made.
  Tick(2);
  EXPECT_EQ(std::tuple(Peers().PoolSize(), Peers().PunchingCount()), std::tuple(2, 1));

  EXPECT_TRUE(TickUntil([&] { return Peers().PoolSize() == 0; }));
  EXPECT_EQ(Peers().PunchingCount() + Peers().ConnectedCount(), 0);
  EXPECT_EQ(CountPieces(PieceState::PeerRequested), 0);
}

TEST_F(VodPeersTest, AsksForSeedsLessOftenWhileAnswersAreShort) {
  GlobalConfig::QuerySeedNum.Set(1);
  const auto intervalAfter = [&](std::vector<SeedInfo> seeds) {
    Peers().OnQuerySeedReturn(kor::Encode(PsQuerySeedRsp{.seeds = {std::move(seeds)}}));
    int ticks = 1;
    while (!Peers().CountDownToSeedQuery()) ++ticks;
    return ticks;
  };
  // A braced list is evaluated from left to right, which the growing wait depends on. An answer
  // with fewer seeds than QuerySeedNum adds 5 ticks, up to 15; a single seed is enough here to
  // return to 5.
  const std::vector intervals{intervalAfter({}), intervalAfter({}), intervalAfter({}), intervalAfter({{.uin = 5}})};
  EXPECT_EQ(intervals, (std::vector{10, 15, 15, 5}));
}

TEST_F(VodPeersTest, IsBusyOnlyWhileItRunsShortItself) {
  using enum PeerDataRsp::Result;
  GlobalConfig::PeerBusyTime.Set(1000);
  ScriptedPeer asker(77, kKey);
  const auto ask = [&] {
    // Segment 0, first piece 1, one piece: bytes 1024 to 2047, as compared below.
    scheduler->OnPeerReq(asker.Request(PeerCommand::DataReq, PeerDataReq{kKey, 0, 1, 1}));
    asker.Answer();
    return asker.dataAnswers.back().result;
  };
  Start();
  EXPECT_EQ(ask(), Busy);
  scheduler->Stop();
  Settle();
  EXPECT_EQ(ask(), Ok);

  // The new scheduler is built before the old one is destroyed, so for a moment both work on the
  // same cache.
  scheduler = std::make_unique<HLSVodScheduler>(1000, ZRP2P_TASK_UPLOAD, kKey, "", *cache);
  EXPECT_EQ(ask(), Ok);
  EXPECT_EQ(asker.dataAnswers.back().data, ToBytes(ByteSpan(video[0]).subspan(1024, 1024)));

  scheduler = std::make_unique<HLSOfflineScheduler>(kTaskId, ZRP2P_TASK_OFFLINE_DOWNLOAD, kKey, Url(), *cache);
  Start();
  EXPECT_EQ(ask(), Ok);
}

TEST_F(VodPeersTest, KeepsUploadChannelsWithinTheLimitAndDropsThoseThatAreDone) {
  SharedState::MaxUploadChannels.Set(2);
  const auto say = [&](int64_t uin, PeerCommand command, auto body) {
    scheduler->OnPeerReq(ScriptedPeer(uin, kKey).Request(command, body));
  };
  // Neither a request under the player's own id nor a goodbye from an unknown peer opens a
  // channel.
  say(PeerServer::Instance().Uin(), PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 1});
  say(9, PeerCommand::CloseUpload, PeerCloseMsg{});
  EXPECT_EQ(scheduler->GetUploadChannelCount(), 0);
  for (const int64_t uin : {1, 2, 3}) say(uin, PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 1});
  EXPECT_EQ(scheduler->GetUploadChannelCount(), 2);

  say(1, PeerCommand::CloseUpload, PeerCloseMsg{});
  scheduler->DeleteByeByeUploadPeer();
  scheduler->DeleteNoUploadPeer();
  EXPECT_EQ(scheduler->GetUploadChannelCount(), 1);
  // The call just before shows that a fresh channel is kept; after 30001 ms of silence the same
  // call removes it.
  clock.Advance(30001);
  scheduler->DeleteNoUploadPeer();
  EXPECT_EQ(scheduler->GetUploadChannelCount(), 0);
}

TEST_F(VodPeersTest, AStrangerWhoWritesFirstUnderAPeersIdLeavesThePeerItsOwnChannel) {
  Start();
  scheduler->Stop();
  Settle();
  scheduler = std::make_unique<HLSVodScheduler>(1000, ZRP2P_TASK_UPLOAD, kKey, "", *cache);
  ScriptedPeer asker(77, kKey);
  PeerPacket forged = asker.Request(PeerCommand::DataReq, PeerDataReq{kKey, 0, 1, 1});
  // The id is the same and the address is not. The answer must still go to where the second
  // request came from, so the two cannot share one channel.
  forged.from.ip = platform::kLoopback + 1;
  scheduler->OnPeerReq(forged);
  scheduler->OnPeerReq(asker.Request(PeerCommand::DataReq, PeerDataReq{kKey, 0, 1, 1}));
  asker.Answer();
  ASSERT_EQ(asker.dataAnswers.size(), 1u);
  EXPECT_EQ(asker.dataAnswers.back().result, PeerDataRsp::Result::Ok);
  EXPECT_EQ(asker.dataAnswers.back().data, ToBytes(ByteSpan(video[0]).subspan(1024, 1024)));
}

// A player behind this one's public IP greets it from outside and from inside.
TEST_F(VodPeersTest, TheCopiesOfAHelloFromAnotherIpOfAPeerAreNotRefusedWhenNoChannelIsLeft) {
  SharedState::MaxUploadChannels.Set(1);
  scheduler = std::make_unique<HLSVodScheduler>(1000, ZRP2P_TASK_UPLOAD, kKey, "", *cache);
  ScriptedPeer peer(77, kKey);
  PeerPacket outside = peer.Request(PeerCommand::HelloReq, PeerHelloReq{.key = kKey});
  outside.from.ip = platform::kLoopback + 1;
  scheduler->OnPeerReq(outside);
  ASSERT_EQ(scheduler->GetUploadChannelCount(), 1);
  scheduler->OnPeerReq(peer.Request(PeerCommand::HelloReq, PeerHelloReq{.key = kKey}));
  // False means that nothing was sent to this peer, not even a refusal, while the peer with
  // another id below does get an answer.
  EXPECT_FALSE(peer.Answer());
  EXPECT_EQ(scheduler->GetUploadChannelCount(), 1);

  ScriptedPeer other(78, kKey);
  scheduler->OnPeerReq(other.Request(PeerCommand::HelloReq, PeerHelloReq{.key = kKey}));
  EXPECT_TRUE(other.Answer());
}

TEST_F(VodPeersTest, StrangersWhoComeAndGoLeaveABoundedNumberOfChannels) {
  GlobalConfig::UseUploadPeer.Set(true);
  GlobalConfig::MaxPunchPeerNum.Set(3);
  Start();
  for (int64_t uin = 1; uin <= 10; ++uin) {
    const ScriptedPeer stranger(uin, kKey);
    scheduler->OnPeerReq(stranger.Request(PeerCommand::BitmapReq, PeerBitmapReq{kKey, 0, 1}));
    scheduler->OnPeerReq(stranger.Request(PeerCommand::CloseUpload, PeerCloseMsg{}));
    scheduler->DeleteByeByeUploadPeer();
  }
  // Ten strangers came, but the count stays at one above the limit of 3 set for punching.
  EXPECT_EQ(Peers().ConnectedCount(), 4);
}

TEST_F(VodPeersTest, AFloodOfSeedAnswersFillsNeitherTheQueueNorThePool) {
  constexpr int kAnswers = 3000, kSeedsEach = 5;
  AskSilentPeer();
  // Each id is new, so 15000 different seeds arrive. No event runs until the loop is over, and the
  // answers pile up: fewer than half of them may get through to the pool.
  for (int64_t uin = 10'000, i = 0; i < kAnswers; ++i) {
    PsQuerySeedRsp answer;
    for (int seed = 0; seed < kSeedsEach; ++seed) answer.seeds.list.push_back({.uin = ++uin});
    TrackerListener().OnQuerySeedReturn(kPsOk, kor::Encode(answer));
  }
  test::RunEvents();
  EXPECT_LT(Peers().TakeStats().seedAnswers, kAnswers / 2);
  EXPECT_LE(Peers().PoolSize(), PeerPool::kMaxPoolSize);
  EXPECT_EQ(Peers().ConnectedCount(), 1);
}

TEST_F(VodPeersTest, FileIdsReachATrackerThatLogsInLateAndAreWithdrawnAtTheEnd) {
  const services::Tracker tracker(services::Tracker::Kind::OnDemand);
  Start();
  ASSERT_EQ(LoadTorrent(), kGvmOk);
  const std::string fileId = cache->GetTsInfo(0)->torrentFileName;
  Tick(11);  // past a report that could not be sent
  LogIn(PeerServer::Instance(), tracker);
  EXPECT_TRUE(Await([&] { return tracker.Holders(fileId).size() == 1; }));
  Tick(5);
  EXPECT_TRUE(Await([&] { return tracker.RequestCount(PacketCommand::QuerySeed) > 0; }));

  scheduler.reset();
  EXPECT_TRUE(Await([&] { return tracker.Holders(fileId).empty(); }));
}

TEST_F(VodPeersTest, AnOfflineDownloadTakesFromPeersWhatHttpHasNotBegun) {
  GlobalConfig::HttpRecvTimeout.Set(60000);
  // The empty reply keeps HTTP waiting on segment 2, with a time-out far longer than the clock
  // runs here. HTTP has finished 0 and 1 by then, so 3 to 7 are left to the peer: five segments.
  cdn.Script(TsPath(2), {Reply()});
  Create<HLSOfflineScheduler>(ZRP2P_TASK_OFFLINE_DOWNLOAD, Url());
  scheduler->Start();
  ASSERT_TRUE(Await([&] { return Ranges(2).size() == 1; }));
  ScriptedPeer& peer = AddPeer(Segments(0, 7));
  clock.RunSeconds(1);
  ASSERT_TRUE(Await([&] { return scheduler->HasTorrentFiles(); }));
  for (int tick = 1; tick <= 4; ++tick) {
    while (peer.Answer()) test::RunEvents();
    clock.RunSeconds(1);
  }
  while (peer.Answer()) test::RunEvents();
  EXPECT_EQ(peer.bitmapRequests.at(0).firstSequence, 2);
  EXPECT_EQ(cache->GetCounters().p2pBytes, static_cast<int64_t>(5 * kSize));
  EXPECT_FALSE(cache->IsTsComplete(2));
}

}  // namespace
}  // namespace zrp2p
