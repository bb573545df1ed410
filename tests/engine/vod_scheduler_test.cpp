// The on-demand and offline schedulers over HTTP, and through them what all schedulers share.
#include "engine/vod_scheduler.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "base/json.h"
#include "engine/offline_scheduler.h"
#include "scheduler_fixture.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

using Texts = std::vector<std::string>;

class VodSchedulerTest : public SchedulerTest {
 protected:
  // Puts a new scheduler in the place of the last one and starts it. Tests that need a setting
  // before the start call Create themselves.
  void Play(const std::string& urls, ZRP2P_TaskType type = ZRP2P_TASK_VOD) {
    Create<HLSVodScheduler>(type, urls);
    Start();
  }
  int32_t Finished() const { return cache->GetFinishedTsCount(false); }

  static Reply Cut() { return {.then = Reply::Then::Close}; }
};

TEST_F(VodSchedulerTest, FetchesUpToItsLevelWithoutATickAndAgainOnceTheBufferRunsLow) {
  Publish(20);
  Play(Url(), ZRP2P_TASK_PREPARE);
  EXPECT_EQ(Finished(), 4);  // the one to play, and 30 seconds

  Play(Url());
  // The level of 120 seconds is 12 segments after the one to play, 13 in all. At segment 3 nine
  // are left, 90 seconds, which is not yet low. At 4 eight are left, and the tick fills up to
  // segment 16, so 17 are there.
  EXPECT_EQ(Finished(), 13);
  EXPECT_EQ(Read(3), video[3]);
  Tick();
  EXPECT_EQ(Finished(), 13);  // 90 seconds are left
  EXPECT_EQ(Read(4), video[4]);
  Tick();
  EXPECT_EQ(Finished(), 17);
  EXPECT_EQ(cdn.ConnectionCount(), 4);  // per task one for the playlist and one for the segments
}

TEST_F(VodSchedulerTest, ServesThePlayersUrgentSegmentsOnBothConnectionsAndQueuesTheRest) {
  Publish(40);
  Play(Url());
  cdn.Hold(true);
  // Posting 20 twice must still make one request. With 20 and 25 on the two connections, 30 has to
  // wait.
  for (const char* name : {"20.ts", "20.ts", "25.ts", "30.ts"}) scheduler->PostEmergencyTs(name);
  ASSERT_TRUE(Await([&] { return Ranges(20).size() == 1 && Ranges(25).size() == 1; }));
  EXPECT_TRUE(Ranges(30).empty());

  scheduler->CloseRequest("20.ts");
  scheduler->CloseRequest("25.ts");  // a connection is free by now
  clock.RunSeconds(1);
  ASSERT_TRUE(Await([&] { return Ranges(30).size() == 1; }));
  cdn.Hold(false);
  Settle();
  // Both requests were closed, but 20 was given up while 25 ran on to its end, since its
  // connection was not needed by then.
  EXPECT_FALSE(cache->IsTsComplete(20));
  EXPECT_EQ(Read(25), video[25]);
  EXPECT_EQ(Read(30), video[30]);
}

TEST_F(VodSchedulerTest, StartsAtThePlayTimeWithTheHeadOfTheVideo) {
  Publish(30);
  Create<HLSVodScheduler>(ZRP2P_TASK_VOD, Url());
  // Second 255 lies in segment 25, so 25 to 29 and segment 0 make six.
  scheduler->SetPlayStartRange(255);
  Start();
  EXPECT_EQ(Finished(), 6);
  EXPECT_TRUE(cache->IsTsComplete(0) && cache->IsTsComplete(25));
}

TEST_F(VodSchedulerTest, StopANewUrlAndStartTakeEffectInOrderAndShowNoOldError) {
  Publish(2);
  Play(cdn.Url("/missing.m3u8"));
  ASSERT_EQ(scheduler->GetLastErrorCode(), kHttpNotFound);

  scheduler->Stop();
  EXPECT_FALSE(scheduler->IsRunning());
  scheduler->SetUrl(Url());
  scheduler->Start();
  // Checked before Settle: the calls must show at once, with neither the state nor the error of
  // the earlier run.
  EXPECT_TRUE(scheduler->IsRunning());
  EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
  Settle();
  EXPECT_EQ(Read(1), video[1]);
}

TEST_F(VodSchedulerTest, ANewUrlRevivesATaskThatHasLostItsLast) {
  Publish(2);
  Play(cdn.Url("/missing.m3u8"));
  scheduler->SetUrl(Url());
  Settle();
  EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
  EXPECT_EQ(Finished(), 2);
}

TEST_F(VodSchedulerTest, ATaskWithoutAUrlEitherRegainsOneOrShowsAnError) {
  Publish(20);
  // The refusal takes away the task's single URL. Stopping and starting brings it back, and the
  // second request for the playlist succeeds.
  cdn.Script(kPlaylistPath, {Reply::Status(404)});
  Play(Url());
  scheduler->Stop();
  Start();
  scheduler->PostEmergencyTs("19.ts");
  Settle();
  EXPECT_EQ(Read(19), video[19]);

  // This list has a separator but no URL, which must show as an error.
  scheduler->SetUrl(";");
  Tick();
  EXPECT_EQ(scheduler->GetLastErrorCode(), kHttpBadUrl);
}

TEST_F(VodSchedulerTest, AnInlinePlaylistBelongsToTheUrlGivenJustBefore) {
  // Names under .invalid do not resolve, so the segment must come from the text. Were the text
  // applied before the new URL, its relative name would be joined to the old one.
  Create<HLSVodScheduler>(ZRP2P_TASK_VOD, "http://old.invalid/a/x");
  scheduler->SetUrl("http://new.invalid/b/x");
  scheduler->SetM3u8Text("#EXTM3U\n#EXTINF:10,\ns.ts\n");
  EXPECT_TRUE(cache->GetTsInfo(0)->url.starts_with("http://new.invalid/b/s.ts"));
}

TEST_F(VodSchedulerTest, ALateStopLeavesTheReadPositionOfTheNextTaskAlone) {
  Publish(3);
  Play(Url());
  scheduler->Stop();
  Settle();
  // Moves the position as the next task would, after the stop; the destructor that follows must
  // not put it back.
  Read(1);
  scheduler.reset();
  EXPECT_EQ(cache->GetReadSequenceID(), 1);
}

TEST_F(VodSchedulerTest, SuspendGivesTheRangeBackAndResumeGoesOnWhereItWas) {
  Publish(1, 5000);
  Reply half = Reply::Status(200, AsText(video[0]));
  // Announces 5000 bytes and sends 2100 without closing: two whole pieces of 1024 and 52 bytes of
  // a third. Those 52 are lost on suspending, so the download resumes at 2048.
  half.bytes.resize(half.bytes.size() - 2900);
  cdn.Script(TsPath(0), {half});
  Create<HLSVodScheduler>(ZRP2P_TASK_VOD, Url());
  scheduler->Start();
  ASSERT_TRUE(Await([&] { return CountPieces(PieceState::FromHttp) == 2; }));

  scheduler->Suspend();
  Tick(2);
  EXPECT_EQ(CountPieces(PieceState::Empty), 3);
  scheduler->Resume();
  Tick();
  EXPECT_EQ(Ranges(0), (Texts{"bytes=0-", "bytes=2048-4999"}));
  EXPECT_EQ(cdn.RequestCount(kPlaylistPath), 1u);
  EXPECT_EQ(Read(0), video[0]);
}

TEST_F(VodSchedulerTest, TheEndOfAnAbandonedRequestIsNotTakenForTheNextOnes) {
  Publish(20);
  Play(Url());
  cdn.Script(TsPath(15), {Reply::Status(404)});
  cdn.Hold(true);
  scheduler->PostEmergencyTs("15.ts");
  scheduler->PostEmergencyTs("16.ts");
  ASSERT_TRUE(Await([&] { return Ranges(15).size() == 1 && Ranges(16).size() == 1; }));

  // The refusal arrives behind these two.
  scheduler->CloseRequest("15.ts");
  scheduler->PostEmergencyTs("17.ts");
  // Capturing begins before the held answers go out. Waiting for the 404 in the log makes sure
  // that the late refusal did arrive; otherwise the test could pass without meeting its case.
  const test::LogCapture log;
  cdn.Hold(false);
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("HTTP/1.1 404"); }));
  Settle();
  EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
  // A second request would mean that 17 had been charged with the refusal of 15.
  EXPECT_EQ(Ranges(17).size(), 1u);
  EXPECT_EQ(Read(17), video[17]);
}

TEST_F(VodSchedulerTest, LeavesAUrlThatFails) {
  // A failed playlist costs the URL at once, while a segment that breaks off is tried once more
  // first. Each case scripts as many replies as the bad server should get requests.
  const struct {
    const char* name;
    std::string path;
    std::vector<Reply> replies;
  } cases[] = {
      {"playlist forbidden", kPlaylistPath, {Reply::Status(403)}},
      {"playlist cut", kPlaylistPath, {Cut()}},
      {"login page", kPlaylistPath, {Reply::Status(200, "<html>")}},
      {"segment missing", TsPath(0), {Reply::Status(404)}},
      {"segment cut twice", TsPath(0), {Cut(), Cut()}},
  };
  Publish(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services::HttpServer bad;
    ServeVideo(bad);
    bad.Script(c.path, c.replies);
    Play(bad.Url(kPlaylistPath) + ';' + Url());
    EXPECT_EQ(scheduler->GetCurrentUrl(), Url());
    EXPECT_EQ(bad.RequestCount(c.path), c.replies.size());
    EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
    EXPECT_EQ(Finished(), 2);
  }
  Play("https://unusable.invalid/x;" + Url());
  EXPECT_EQ(Finished(), 2);
}

TEST_F(VodSchedulerTest, TwoRefusalsFromOneServerCostOneUrl) {
  Publish(20);
  services::HttpServer first;
  ServeVideo(first);
  Play(first.Url(kPlaylistPath) + ';' + Url());
  // The playlist is already loaded, so just these two segments are refused. The second refusal
  // concerns a URL that has been left by then; charged to the current one, it would use up the
  // last URL.
  for (const int32_t sequence : {15, 16}) {
    first.Remove(TsPath(sequence));
    scheduler->PostEmergencyTs(std::to_string(sequence));
  }
  Settle();
  EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
  EXPECT_EQ(Read(16), video[16]);
}

TEST_F(VodSchedulerTest, ShowsTheStatusAndStopsAskingWhenTheLastUrlRefuses) {
  Publish(3);
  cdn.Script(TsPath(1), {Reply::Status(403, "", "Error: 12\r\n")});
  Create<HLSVodScheduler>(ZRP2P_TASK_VOD, Url());
  scheduler->SetTaskGUID("play-1");
  Start();
  Tick(2);
  EXPECT_EQ(scheduler->GetLastErrorCode(), kHttpForbidden);
  EXPECT_EQ(scheduler->GetLastHttpStatus(), 403);
  EXPECT_EQ(Ranges(1).size(), 1u);

  Texts steps;
  for (Report& step : TakeReports(kReportStep)) {
    steps.push_back(step["svrType"] + ' ' + step["playID"] + ' ' + step["tryTimes"] + ' ' + step["errCode"] + ' ' +
                    step["svrRetCode"] + ' ' + step["svrErrorCode"]);
  }
  // Type 8 is the playlist step and 9 the segment step. Segment 0 arrives without a step of its
  // own, and the 12 comes from the Error header of the refusal.
  EXPECT_EQ(steps, (Texts{"8 play-1 0 0 200 0", "9 play-1 1 66843 403 12"}));
}

TEST_F(VodSchedulerTest, RetriesOncePerTickWhenTheBudgetIsSpentAndRecovers) {
  // The budget is the number of requests made before the first tick; after that one goes out per
  // tick. Unlike a 403 or 404 from the last URL, which ends the requests, these failures leave the
  // task trying.
  const struct {
    const char* name;
    std::string path;
    Reply reply;
    size_t budget;
    ZRP2P_TaskType type = ZRP2P_TASK_VOD;
  } cases[] = {
      {"playlist", kPlaylistPath, Cut(), 2},
      {"master playlist", kPlaylistPath, Reply::Status(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nlow.m3u8\n"), 2},
      {"offline playlist", kPlaylistPath, Cut(), 2, ZRP2P_TASK_OFFLINE_DOWNLOAD},
      {"playlist unavailable", kPlaylistPath, Reply::Status(503), 2},
      {"segment", TsPath(0), Cut(), 4},
      {"segment unavailable", TsPath(0), Reply::Status(503), 4},
      {"answer for another range", TsPath(0), Reply::Status(206, "x", "Content-Range: bytes 5-5/3000\r\n"), 4},
      {"offline segment", TsPath(0), Cut(), 4, ZRP2P_TASK_OFFLINE_DOWNLOAD},
      {"segment too large", TsPath(0), {"HTTP/1.1 200 OK\r\nContent-Length: 9000000000\r\n\r\n"}, 4},
      // The first of these at least tells the size.
      {"no whole piece", TsPath(0), Reply::Status(206, "x", "Content-Range: bytes 0-0/3000\r\n"), 5},
  };
  Publish(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services::HttpServer server;
    ServeVideo(server);
    // For a cut segment that is 4 + 3 replies: four for the requests at the start and one for each
    // of the next three ticks. The request on the fourth tick reaches the real file, which must
    // also clear the error.
    server.Script(c.path, std::vector(c.budget + 3, c.reply));
    if (c.type == ZRP2P_TASK_VOD) {
      Create<HLSVodScheduler>(c.type, server.Url(kPlaylistPath));
    } else {
      Create<HLSOfflineScheduler>(c.type, server.Url(kPlaylistPath));
    }
    Start();
    for (size_t ticks = 0; ticks <= 3; ++ticks) {
      scheduler->PostEmergencyTs("0.ts");  // a player that keeps asking changes nothing
      Settle();
      EXPECT_EQ(server.RequestCount(c.path), c.budget + ticks);
      EXPECT_NE(scheduler->GetLastErrorCode(), 0);
      Tick();
    }
    EXPECT_EQ(scheduler->GetLastErrorCode(), 0);
    EXPECT_EQ(Read(0), video[0]);
  }
}

TEST_F(VodSchedulerTest, ASegmentThatChangesItsSizeIsFetchedAfreshAndNeverMixed) {
  Publish(1, 5000);
  // Announces 6000 bytes and breaks off after 3000, which leaves two whole pieces. The answer from
  // 2048 on then belongs to a file of 5000 bytes, so the old pieces are thrown away and the
  // segment is asked for again from 0.
  Reply old = Reply::Status(200, std::string(6000, 'o'));
  old.bytes.resize(old.bytes.size() - 3000);
  old.then = Reply::Then::Close;
  cdn.Script(TsPath(0), {old});
  Play(Url());
  EXPECT_EQ(Ranges(0), (Texts{"bytes=0-", "bytes=2048-5999", "bytes=0-4999"}));
  EXPECT_EQ(Read(0), video[0]);
}

TEST_F(VodSchedulerTest, PausesOnAMeteredNetworkWhenTheHostSaysSo) {
  Publish(2);
  GlobalInfo::PlatformId.Set(10303);
  GlobalInfo::NetworkState.Set(ZRP2P_EVENT_NETWORK_METERED);
  GlobalInfo::MobileDownloadState.Set(ZRP2P_EVENT_METERED_DOWNLOAD_PAUSE);
  Play(Url());
  // Even a segment that the player is waiting for is not fetched during the pause. Once the
  // setting changes, a tick is enough to go on.
  scheduler->PostEmergencyTs("0.ts");
  Tick();
  EXPECT_EQ(Finished(), 0);
  GlobalInfo::MobileDownloadState.Set(ZRP2P_EVENT_METERED_DOWNLOAD_RESUME);
  Tick();
  EXPECT_EQ(Finished(), 2);
}

TEST_F(VodSchedulerTest, TellsTheHostOnceThatALoopVideoOrAnAdvertIsThere) {
  Publish(2);
  Texts messages;
  // A plain function pointer cannot capture, so the list travels as the integer that the callback
  // gets first.
  const ZRP2P_Callback record = [](uintptr_t to, int32_t, int32_t message, uintptr_t text, uintptr_t) ZRP2P_CALL {
    reinterpret_cast<Texts*>(to)->push_back(Format("%d %s", message, reinterpret_cast<const char*>(text)));
  };
  GlobalInfo::Callback.Set({{record, reinterpret_cast<uintptr_t>(&messages)}});
  for (const ZRP2P_TaskType type : {ZRP2P_TASK_VOD, ZRP2P_TASK_LOOP, ZRP2P_TASK_ADVERT}) {
    Play(Url(), type);
    Read(0);
    Tick(2);
  }
  // The on-demand task sends nothing, the loop and the advert one message each although two ticks
  // passed. The text is the key without its ending.
  EXPECT_EQ(messages, (Texts{"208 video", "600 video"}));

  // A running loop task that becomes an advert is told of that too.
  messages.clear();
  Play(Url(), ZRP2P_TASK_LOOP);
  Read(0);
  Tick(2);
  scheduler->ChangeTaskType(ZRP2P_TASK_ADVERT);
  Tick(2);
  EXPECT_EQ(messages, (Texts{"208 video", "600 video"}));
}

TEST_F(VodSchedulerTest, FillsNoMoreOfTheTaskInformationThanTheHostHasRoomFor) {
  Publish(3);
  cdn.Remove(TsPath(2));
  Play(Url());
  Tick();
  const auto filled = [&](int32_t size) {
    ZRP2P_TaskInfo info;
    // Filling with 0xFF makes an untouched integer read -1, which tells it from a field that was
    // set to 0.
    std::memset(&info, 0xFF, sizeof(info));
    info.size = size;
    EXPECT_TRUE(scheduler->GetTaskInfo(&info));
    return info;
  };
  // Room for 1175 bytes gets not even the task id. 1183 gets it but is one byte short for
  // lastErrorCode, which is filled from 1184 on.
  EXPECT_EQ(filled(1175).taskId, -1);
  EXPECT_EQ(filled(1183).taskId, kTaskId);
  EXPECT_EQ(filled(1183).lastErrorCode, -1);
  const ZRP2P_TaskInfo info = filled(1184);
  EXPECT_EQ(std::string(info.keyId, sizeof(info.keyId)), kKey + std::string(64 - std::strlen(kKey), '\0'));
  EXPECT_EQ(info.urls, Url());
  EXPECT_EQ((Endpoint{info.serverIp, info.serverPort}), cdn.Address());
  EXPECT_EQ(std::tuple(info.httpBytes, info.httpSpeed, info.totalTime, info.tsCount, info.finishedTsCount),
            std::tuple(6000, 6000, 30, 3, 2));
  EXPECT_EQ(std::tuple(info.lastErrorCode, info.lastHttpStatus), std::tuple(kHttpNotFound, 404));

  char text[400];
  ASSERT_TRUE(scheduler->GetTaskInfoEx(text, sizeof(text)));
  EXPECT_STREQ(text, R"({"taskID":100001, "taskType":0, "keyID":"video.hls", "http":6000, "p2p":0, "upload":0, )"
                     R"("httpSpeed":6000, "p2pSpeed":0, "uploadSpeed":0, "totalTsNum":3, "playableTsNum":2, )"
                     R"("playableTime":20, "cacheSize":6000, "offlineErrorCode":66838})");

  // The quote, backslash and line break must be escaped. Reading the text back with the JSON
  // parser shows that they neither end the string early nor change it.
  const std::string hostile = "a\", \"x\":\"\\\n";
  ASSERT_TRUE(HLSVodScheduler(1, ZRP2P_TASK_VOD, hostile, "", *cache).GetTaskInfoEx(text, sizeof(text)));
  EXPECT_EQ(JsonGetString(ParseJson(text).get(), "keyID", ""), hostile);
}

TEST_F(VodSchedulerTest, ReportsWhatHappenedSinceTheLastReport) {
  GlobalConfig::ReportInterval.Set(2);
  Publish(3);
  Play(Url());
  Tick(3);
  std::vector<Report> reports = TakeReports(kReportPeriodic);
  ASSERT_EQ(reports.size(), 1u);
  Report periodic = reports[0];
  // Three segments of 3000 bytes in three ticks are 9000 bytes in 3000 ms, or 3000 a second. Of
  // the 30 seconds 20 count as playable, without the segment at the read position.
  EXPECT_EQ(periodic["http"] + ' ' + periodic["elapse"] + ' ' + periodic["httpSpeedAvg"], "9000 3000 3000");
  EXPECT_EQ(periodic["playableTime"] + ' ' + periodic["totalDuration"] + ' ' + periodic["p2pFlag"], "20 30 5");
  std::string keys =
      "playID keyID elapse watchTime playableTime http p2p upload uploadFromFile httpRepeated p2pRepeated httpSpeed "
      "p2pSpeed uploadSpeed httpSpeedAvg p2pSpeedAvg uploadSpeedAvg checkFailTimes checkSuccTimes checkFailed nat "
      "isCharge p2pFlag directPunchCount directPunchOkCount directPunchElapse punchCount punchRelayCount punchOkCount "
      "punchRejectedCount bitmapReqCount bitmapRspCount dataReqCount dataRspCount dataRspElapse qrySeedTimes "
      "qrySeedOkTimes hasSeedTimes httpRange0 httpRange1 httpRange2 httpRange3 httpRange4 peerPoolSize "
      "connectedPeerNum uploadPeerNum taskType totalDuration uploadTestSpeed maxUploadChannelNum maxConnectedPeerNum "
      "playerType playerRemainTime writeOkTimes writeCacheFailedTimes readCacheOkTimes readCacheFailedTimes "
      "totalCacheSize vodMaxCacheSize maxUseMemory availableMemory totalMemory cpu appMemory totalLocalSize "
      "maxAppLocalSize maxProxyLocalSize noneLocalSizeReason";
  for (int n = 0; n <= 5; ++n)
    keys += Format(" nat%dPeerNum nat%dPunchCount nat%dPunchOkCount nat%dPunchElapse", n, n, n, n);
  // Takes the report by value because it strikes out each key. Nothing may be left over, so a
  // missing key fails as well as an extra one. The list is captured by reference, and the last
  // call sees it with the keys added below.
  const auto expectKeys = [&](Report report) {
    for (const std::string& key : SplitString(keys, " ")) EXPECT_EQ(report.erase(key), 1u) << key;
    EXPECT_EQ(report, Report());
  };
  expectKeys(periodic);

  scheduler->ChangeTaskType(ZRP2P_TASK_PREPARE);
  reports = TakeReports(kReportTypeChange);
  ASSERT_EQ(reports.size(), 1u);
  // The bytes went out with the periodic report, so 0 is left. The type is still the old one,
  // since this report closes the time before the change.
  EXPECT_EQ(reports[0]["http"] + ' ' + reports[0]["taskType"], "0 0");

  scheduler.reset();
  reports = TakeReports(kReportFinal);
  ASSERT_EQ(reports.size(), 1u);
  keys +=
      " playTaskDownloadMode lastErrorCode httpFailedTimes httpReturnCode unreadBytes savedBytes readFromFile "
      "localSize preDownloadHeadTsCount";
  expectKeys(reports[0]);
}

TEST_F(VodSchedulerTest, ShowsTheDiagnosticToolItsStateAndTheSegmentsAhead) {
  Publish(3);
  Play(Url());
  Read(1);
  const DiagnosticSnapshot snapshot = scheduler->GetSnapshot();
  for (const char* line : {"\ntask id: 100001(0)\n", "\nhttp: 8.79 KB\n", "\nts count: 3|3(30 s)\n",
                           "\nemergency time: 90|120\n", "\nend list: true\n\nPeer info:\n"}) {
    EXPECT_NE(snapshot.text.find(line), std::string::npos) << line << snapshot.text;
  }
  // The list begins at read position 1 and so leaves out segment 0. A segment of 3000 bytes has
  // three pieces.
  ASSERT_EQ(snapshot.segments.size(), 2u);
  EXPECT_EQ(snapshot.segments[0].name, "1");
  EXPECT_EQ(snapshot.segments[0].pieceStates, (Bytes{4, 4, 4}));
}

// Puts a store on disk under the cache. It is loaded before the scheduler is created, and the
// destructor goes the opposite way: the scheduler works on the cache by reference and must go
// first, and the store is unloaded last. The directory is a member and so outlives the
// destructor's body.
class OfflineSchedulerTest : public VodSchedulerTest {
 protected:
  OfflineSchedulerTest() {
    GlobalInfo::PlatformId.Set(kDesktopPlatform);
    GlobalInfo::VideoDir.Set(m_dir.Path());
    // ASSERT_EQ would not compile here, because it returns from a function and a constructor
    // cannot return a value.
    EXPECT_EQ(VFS::LoadVFS(m_dir.Path(), kDesktopPlatform), VFS::kOk);
    Publish(30);
    Create<HLSOfflineScheduler>(ZRP2P_TASK_OFFLINE_DOWNLOAD, Url());
    cache->SetCacheType(ZRP2P_TASK_OFFLINE_DOWNLOAD);
  }
  ~OfflineSchedulerTest() override {
    scheduler.reset();
    cache.reset();
    VFS::UnloadVFS();
  }

  // A clip that a save wrote may be found on disk by the next save before the first has counted it.
  static int64_t ClipsOnDisk() {
    std::vector<int64_t> sizes;
    VFS::GetResourceBitmap(kKey, sizes);
    return std::ranges::count_if(sizes, [](int64_t size) { return size > 0; });
  }

 private:
  test::TempDir m_dir;
};

TEST_F(OfflineSchedulerTest, WaitsForPlaybackThenTakesTheWholeVideoFromItsStart) {
  SharedState::VodOrLivePlaying.Set(true);
  Start();
  // A player in the middle of the video must not make the download begin there: segments 0 to 19
  // have to reach the disk as well.
  cache->SetReadSequenceID(20, false);
  Tick();
  EXPECT_EQ(Finished(), 0);
  SharedState::VodOrLivePlaying.Set(false);
  Tick();
  // The TCP layer writes the last segments once it has let go of its lock.
  EXPECT_TRUE(Await([&] { return ClipsOnDisk() == 30; }));
  scheduler.reset();
  EXPECT_EQ(cache->GetReadSequenceID(), 20) << "it is the player's";
}

TEST_F(OfflineSchedulerTest, AFullDiskStopsItAtTheMemoryBudgetAndLosesNothing) {
  // Three segments are 9000 bytes, still under the budget, so a fourth is fetched. With 12000
  // bytes in memory and none written, the download stops at 4.
  GlobalInfo::MemoryBudget.Set(10000);
  std::atomic<bool> full = true;
  std::mutex lock;
  std::set<std::string> savedOnTick;  // the clips that the tick wrote, which holds the timer lock meanwhile
  std::optional<size_t> savedWhenLocked;
  std::jthread waiter;  // for the timer lock, from the first clip that the tick writes
  std::atomic<bool> waited = false;
  const std::thread::id tick = std::this_thread::get_id();
  // Comes after the variables that its callback uses, and so is destroyed before them. Returning 0
  // lets the operation go on, an errno value makes it fail.
  const test::FileFault fault([&](test::FileFault::Operation operation, const std::string& path) {
    if (operation != test::FileFault::Operation::Write || path.find("_0_29") == path.npos) return 0;
    if (full) return ENOSPC;
    if (std::this_thread::get_id() != tick) return 0;
    const std::lock_guard guard(lock);
    // Cutting the path at .ts makes a clip and its .cfg file count as one.
    savedOnTick.insert(path.substr(0, path.rfind(".ts")));
    if (waited.exchange(true)) return 0;
    // The first write on the tick starts a thread that wants the timer lock, and goes on once that
    // thread is waiting. The thread takes the timer lock before the inner one. It cannot get the
    // first while the tick runs, so it never holds the second against the tick.
    waiter = std::jthread([&] {
      const auto timerLock = publiclib::TimerThread::Lock();
      const std::lock_guard taken(lock);
      savedWhenLocked = savedOnTick.size();
    });
    EXPECT_TRUE(test::WaitUntil([] { return publiclib::TimerThread::Instance().IsLockWanted(); }));
    return 0;
  });
  Start();
  Tick(2);
  EXPECT_EQ(Finished(), 4);
  full = false;
  {
    const auto timerLock = publiclib::TimerThread::Lock();
    Tick();
  }
  waiter.join();
  // One clip was written: the tick finished the one in hand and then let the thread in.
  EXPECT_EQ(savedWhenLocked, 1u);
  EXPECT_TRUE(TickUntil([&] { return ClipsOnDisk() == 30; }));
  // The four segments kept in memory were not fetched again.
  EXPECT_EQ(cache->GetCounters().httpBytes, 30 * 3000);
}

// Each download's tick is a timer of its own, and the timer thread runs them all in one pass: a tick that wrote before
// it looked would add a write for each download to the wait of the thread that came during the first.
TEST_F(OfflineSchedulerTest, ATickWritesNoSegmentWhileAThreadWaitsForTheTimerLock) {
  GlobalInfo::MemoryBudget.Set(10000);
  std::atomic<bool> full = true;
  std::atomic<int> writesOnTick = 0;
  const std::thread::id tick = std::this_thread::get_id();
  const test::FileFault fault([&](test::FileFault::Operation operation, const std::string& path) {
    if (operation != test::FileFault::Operation::Write || path.find("_0_29") == path.npos) return 0;
    if (full) return ENOSPC;
    if (std::this_thread::get_id() == tick) ++writesOnTick;
    return 0;
  });
  Start();
  Tick(2);
  ASSERT_EQ(Finished(), 4);
  full = false;
  std::jthread waiter;
  {
    const auto timerLock = publiclib::TimerThread::Lock();
    waiter = std::jthread([] { const auto lock = publiclib::TimerThread::Lock(); });
    // Without this wait the tick could begin before the thread wants the lock, and would then be
    // free to write.
    ASSERT_TRUE(test::WaitUntil([] { return publiclib::TimerThread::Instance().IsLockWanted(); }));
    Tick();
  }
  waiter.join();
  EXPECT_EQ(writesOnTick, 0);
  EXPECT_TRUE(TickUntil([&] { return ClipsOnDisk() == 30; }));
}

TEST_F(OfflineSchedulerTest, ASegmentThatCannotBeWrittenKeepsNoOtherFromTheDisk) {
  GlobalInfo::MemoryBudget.Set(10000);
  std::atomic<bool> full = true;
  const test::FileFault fault([&](test::FileFault::Operation operation, const std::string& path) {
    const bool isClip = operation == test::FileFault::Operation::Write && path.find("_0_29") != path.npos;
    // Once there is room again, the .cfg file of segment 0 still fails, so 29 clips can be saved.
    // Giving up at the first failure would keep the others from the disk.
    return isClip && (full || path.ends_with("/0.ts.cfg")) ? ENOSPC : 0;
  });
  Start();
  Tick(2);
  full = false;
  EXPECT_TRUE(TickUntil([&] { return ClipsOnDisk() == 29; }));
  // A download counts a segment once its save is over, and the one that fails is tried again meanwhile.
  EXPECT_TRUE(Await([&] { return Finished() == 30; }));
}

}  // namespace
}  // namespace zrp2p
