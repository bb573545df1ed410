/*
 * Tests the task registry the way a host uses it: how ids are given out, when players share a
 * task, what a download leaves in the store across restarts, and what the regular upkeep removes.
 * Tests start tasks by key, put segments into their caches and then look at the tasks, the store
 * or the messages to the host. The store works on other threads, so its results are polled for,
 * while upkeep comes with the test clock. Limits and budgets are global settings, which a test
 * changes just before the step that should feel them.
 */
#include <array>
#include <future>

#include "base/host_calls.h"
#include "config/global_config.h"
#include "config/shared_state.h"
#include "engine/registry_fixture.h"
#include "http/gvm_getter.h"
#include "services/torrent_server.h"
#include "store/vfs/vfs.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

using test::HostMessages;

class TaskManagerTest : public test::RegistryFixture {
 protected:
  bool IsRunning(int32_t taskId) { return Task(taskId) && Task(taskId)->GetScheduler()->IsRunning(); }

  // The load stands still until `m_mayLoad` is set.
  void BeginSlowLoad() {
    GlobalInfo::VideoDir.Set(m_videoDir.Path("hls"));
    // Holds up only threads for which Thread::Current() is set, so the test's own file access goes
    // on. The shared future lets one set_value wake them all; it comes from get_future, which a
    // promise allows only once, so a test may install one such fault.
    m_slowDisk.emplace([mayLoad = m_mayLoad.get_future().share()](auto, const std::string&) {
      if (publiclib::Thread::Current()) mayLoad.wait();
      return 0;
    });
    m_registry.InitVFS();
  }
  void Restart() {
    // The fault goes between the two, so that the shutdown still works against it and the new load
    // does not. A test that holds the load must set m_mayLoad first, or the shutdown may wait for
    // a held thread.
    m_registry.Shutdown();
    m_slowDisk.reset();
    m_registry.Start();
  }
  // Leaves a finished download of `count` segments in a store that is loaded.
  void Store(const std::string& key, int32_t count, int32_t held = INT32_MAX) {
    GlobalInfo::VideoDir.Set(m_videoDir.Path("hls"));
    Fill(Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, key), count, held);
    m_registry.InitVFS();
    Restart();
    ASSERT_TRUE(test::WaitUntil([&] { return VFS::HasResource(key); }));
  }

  std::promise<void> m_mayLoad;
  std::optional<test::FileFault> m_slowDisk;
};

TEST_F(TaskManagerTest, IdsTellTheTypeAndShareOneCounter) {
  // The counter goes on across types, from 1 for the first to 4 for the live id, each on top of
  // its type's base. The upload task gets 1000 and takes no number: the next download is 3.
  EXPECT_EQ(New(ZRP2P_TASK_VOD, "a"), 100001);
  EXPECT_EQ(New(ZRP2P_TASK_LOOP, "b"), 200002);
  EXPECT_EQ(New(ZRP2P_TASK_UPLOAD, "c"), 1000);
  EXPECT_EQ(New(ZRP2P_TASK_OFFLINE_DOWNLOAD, "d"), 10100003);
  EXPECT_EQ(m_registry.GenerateLiveTaskID(), 80004);
  EXPECT_EQ(New(INT32_MAX - 1, "no id fits this type"), -1);
}

TEST_F(TaskManagerTest, ATaskRunsUntilEveryPlayerHasStoppedIt) {
  const int32_t prepare = Start(ZRP2P_TASK_PREPARE, "v.hls");
  // Kept to show that playing takes over the prepare task: the object stays the same, while the
  // prepare id stops naming it and the type becomes VOD.
  const CTask* task = Task(prepare);
  const int32_t first = Start(ZRP2P_TASK_VOD, "v.hls");
  // A stop and a new start by the same player must leave it counted once, so that exactly two
  // stops end the task below.
  m_registry.StopTask(first);
  m_registry.StartTask(first);
  const int32_t second = Start(ZRP2P_TASK_VOD, "v.hls");
  EXPECT_EQ(New(ZRP2P_TASK_PREPARE, "v.hls"), -1);
  EXPECT_EQ(Task(prepare), nullptr);
  EXPECT_EQ(Task(first), task);
  EXPECT_EQ(Task(second), task);
  EXPECT_EQ(task->GetScheduler()->GetTaskType(), ZRP2P_TASK_VOD);

  m_registry.StopTask(first);
  EXPECT_TRUE(IsRunning(second));
  m_registry.StopTask(second);
  EXPECT_FALSE(IsRunning(second));
  char buffer[64];
  EXPECT_EQ(m_registry.GetM3U8(second, buffer), ZRP2P_ERR_TASK_STOPPED);
  EXPECT_EQ(TakeMessages(), (HostMessages{{second, ZRP2P_MSG_TASK_STOPPED, "-6"}}));
  m_registry.DelTask(second);
  EXPECT_EQ(Task(second), nullptr);
  EXPECT_EQ(Task(-1), nullptr);
}

TEST_F(TaskManagerTest, AnIdThatTheHostUsesAgainNamesTheNewVideo) {
  const int32_t taskId = Start(ZRP2P_TASK_VOD, "a");
  m_registry.StopTask(taskId);
  ASSERT_EQ(m_registry.NewTask({ZRP2P_TASK_VOD, taskId, "b", kUrl}), taskId);
  EXPECT_EQ(Task(taskId)->GetKey(), "b");

  // Also the latest id of a task that another player still holds.
  const int32_t first = Start(ZRP2P_TASK_VOD, "c");
  const int32_t second = Start(ZRP2P_TASK_VOD, "c");
  // Both ids name one task here; giving up the second must not touch the first, even when the
  // second comes back for another video.
  m_registry.StopTask(second);
  EXPECT_EQ(Task(second), nullptr);
  ASSERT_EQ(m_registry.NewTask({ZRP2P_TASK_VOD, second, "d", kUrl}), second);
  EXPECT_EQ(Task(second)->GetKey(), "d");
  EXPECT_EQ(Task(first)->GetKey(), "c");
  EXPECT_TRUE(IsRunning(first));
}

TEST_F(TaskManagerTest, AReadThatFindsItsSegmentMissingMovesTheDownloadThere) {
  const int32_t taskId = Start(ZRP2P_TASK_VOD, "v.hls");
  Fill(taskId, 30);
  ASSERT_EQ(m_registry.GetTsSize(taskId, "20.ts"), kTsSize);
  CacheManager& cache = *Task(taskId)->GetCache();
  // Cleared after its size has been given out, as when the cache drops a segment between a
  // player's two calls.
  cache.ClearTs(20);
  uint8_t buffer[16];
  EXPECT_EQ(m_registry.ReadTsData(taskId, "20.ts", 0, buffer), 0);
  test::RunEvents();
  EXPECT_EQ(cache.GetReadSequenceID(), 20);
}

TEST_F(TaskManagerTest, ACallbackThatReadsFromAFailedTaskIsNotToldAgain) {
  struct Host {
    TaskManager& registry;
    int calls = 0;
  } host{m_registry};
  const ZRP2P_Callback read = [](uintptr_t self, int32_t taskId, int32_t, uintptr_t, uintptr_t) ZRP2P_CALL {
    const publiclib::HostCallScope asAnExport;
    Host& caller = *reinterpret_cast<Host*>(self);
    char buffer[64];
    // The limit ends the recursion if a read does call back again, so that a failure shows as a
    // wrong count.
    if (++caller.calls < 10) caller.registry.GetM3U8(taskId, buffer);
  };
  GlobalInfo::Callback.Set({{read, reinterpret_cast<uintptr_t>(&host)}});
  const int32_t taskId = Start(ZRP2P_TASK_VOD, "v.hls");
  m_registry.StopTask(taskId);
  for (const int calls : {1, 2}) {
    Task(taskId)->CheckDownloadStatus(true);
    EXPECT_EQ(host.calls, calls);
  }
}

TEST_F(TaskManagerTest, ARemovedDownloadDoesNotBecomeOneAgainByBeingPlayed) {
  Store("v.hls", 2);
  m_registry.StopTask(Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, "v.hls"));
  ASSERT_EQ(m_registry.RemoveOfflineCache("v.hls"), ZRP2P_OK);
  Start(ZRP2P_TASK_VOD, "v.hls");
  // The type is a mask, so comparing it whole also shows that the offline bit is gone.
  VFS::TypeMask type = 0;
  VFS::GetResourceType("v.hls", type);
  EXPECT_EQ(type, VFS::kTypeCache);
}

// Once the host has removed a download, every clip of its video is the cache's to evict, however the download goes on;
// a download that is not removed keeps them all, also across a restart.
TEST_F(TaskManagerTest, ADownloadRemovedWhileItRunsLeavesEveryClipToTheCache) {
  const struct {
    std::string key;
    bool removed;
    std::function<void(int32_t taskId)> then;
    int32_t kept;
  } cases[] = {
      {"kept.hls", false, [](int32_t) {}, 4},
      {"on.hls", true, [](int32_t) {}, 0},
      {"stopped.hls", true, [&](int32_t taskId) { m_registry.StopTask(taskId); }, 0},
      {"deleted.hls", true,
       [&](int32_t taskId) {
         m_registry.DelTask(taskId);
         m_clock.RunSeconds(1);
       },
       0},
  };
  GlobalInfo::VideoDir.Set(m_videoDir.Path("hls"));
  for (const auto& [key, removed, then, kept] : cases) {
    SCOPED_TRACE(key);
    m_registry.InitVFS();
    ASSERT_TRUE(test::WaitUntil([] {
      int64_t size = 0;
      return VFS::GetVFSSize(size, VFS::kTypeAny) == VFS::kOk;
    }));
    const int32_t taskId = Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, key);
    // Clip 0 is in the cache before the removal and clips 1 to 3 come after it, so both sides of
    // it are covered.
    Fill(taskId, 4, 1);
    if (removed) {
      ASSERT_EQ(m_registry.RemoveOfflineCache(key), ZRP2P_OK);
    }
    CacheManager& cache = *Task(taskId)->GetCache();
    for (int32_t i = 1; i < 4; ++i) {
      cache.SetTsFileSize(i, kTsSize);
      EXPECT_EQ(cache.WriteData(i, 0, Content(key, i), false), kTsSize);
    }
    then(taskId);
    Restart();

    m_registry.InitVFS();
    ASSERT_TRUE(test::WaitUntil([&] { return VFS::HasResource(key); }));
    // With no budget, clearing drops whatever the cache may evict, so the clips that are left are
    // those kept for a download.
    GlobalInfo::DiskCacheBudget.Set(0);
    ASSERT_EQ(VFS::ClearVFSDisk(), VFS::kOk);
    std::vector<int64_t> sizes;
    VFS::GetResourceBitmap(key, sizes);
    EXPECT_EQ(std::ranges::count_if(sizes, [](int64_t size) { return size > 0; }), kept);
    GlobalInfo::DiskCacheBudget.Reset();
    Restart();
  }
}

TEST_F(TaskManagerTest, AnExpiredTaskIsReplacedAndItsSuccessorKeepsTheCache) {
  const int32_t old = Start(ZRP2P_TASK_VOD, "v.hls");
  Fill(old, 3);
  // Three hours in milliseconds; a start after that makes a new task instead of joining the old
  // one.
  m_clock.Advance(180 * 60'000);
  const int32_t fresh = Start(ZRP2P_TASK_VOD, "v.hls");
  EXPECT_EQ(Task(old), nullptr);
  EXPECT_EQ(Read(fresh, 1), Content("v", 1));

  // Time enough for the upkeep to clear the old task away, which must leave the three segments and
  // the read position to its successor.
  m_clock.RunSeconds(11);
  EXPECT_EQ(Task(fresh)->GetCache()->GetReadSequenceID(), 1);
  EXPECT_EQ(SharedState::DataTotal(), 3 * kTsSize);
}

TEST_F(TaskManagerTest, APlayerThatJumpsAfterTheHeadIsRecognised) {
  const int32_t taskId = Start(ZRP2P_TASK_VOD, "v.hls");
  Fill(taskId, 8);
  for (const int32_t sequence : {0, 1, 7}) Read(taskId, sequence);
  EXPECT_EQ(GlobalConfig::PreDownloadHeadTsCount(), 2);
  EXPECT_FALSE(GlobalConfig::IsNeedCheckPreDownload());
}

TEST_F(TaskManagerTest, ADownloadThatEndsBeforeTheStoreHasLoadedSurvivesAShutDown) {
  BeginSlowLoad();
  Fill(Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, "v.hls"), 2);
  const int32_t early = Start(ZRP2P_TASK_OFFLINE_PLAY, "unknown.hls");
  EXPECT_EQ(m_registry.GetTsSize(early, "0.ts"), 0) << "it might be stored";
  m_mayLoad.set_value();
  Restart();

  const int32_t taskId = Start(ZRP2P_TASK_OFFLINE_PLAY, "v.hls");
  int32_t size = 0;
  // 0 means not known yet. An error ends the wait as well, and the comparison below catches it.
  ASSERT_TRUE(test::WaitUntil([&] { return (size = m_registry.GetTsSize(taskId, "1.ts")) != 0; }));
  EXPECT_EQ(size, kTsSize);
  EXPECT_EQ(Read(taskId, 1), Content("v", 1));

  VFS::TypeMask type = 0;
  EXPECT_EQ(m_registry.RemoveOfflineCache("v.hls"), ZRP2P_OK);
  EXPECT_EQ(VFS::GetResourceType("v.hls", type), VFS::kOk);
  EXPECT_EQ(type, VFS::kTypeCache);
  EXPECT_EQ(m_registry.RemoveOfflineCache("missing.hls"), ZRP2P_ERR_REMOVE_OFFLINE);
}

TEST_F(TaskManagerTest, PlayersReadOnWhileTheLoadedStoreTakesWhatADownloadFinished) {
  GlobalInfo::VideoDir.Set(m_videoDir.Path("hls"));
  Fill(Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, "v.hls"), 2);
  const int32_t playing = Start(ZRP2P_TASK_VOD, "p.hls");
  Fill(playing, 1);
  // The first of the download's segments to be saved waits for the test.
  std::atomic<bool> saving = false;
  m_slowDisk.emplace([&, mayLoad = m_mayLoad.get_future().share()](auto operation, const std::string& path) {
    // The exchange comes last, so only the first matching write sets the flag and waits; later
    // ones pass.
    if (publiclib::Thread::Current() && operation == test::FileFault::Operation::Write &&
        path.find("v.hls_") != path.npos && path.ends_with(".ts.tmp") && !saving.exchange(true)) {
      mayLoad.wait();
    }
    return 0;
  });
  m_registry.InitVFS();

  const bool saves = test::WaitUntil([&] { return saving.load(); });
  auto reads = std::async(std::launch::async, [&] {
    std::array<char, 4096> playlist{};
    return std::pair(m_registry.GetM3U8(playing, playlist) > 0, Read(playing, 0));
  });
  // Noted, not asserted: an early return would leave the store's thread held, and the future's
  // destructor would wait for a reader stuck behind it.
  const bool readOn =
      saves && test::WaitUntil([&] { return reads.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  m_mayLoad.set_value();
  EXPECT_TRUE(saves);
  EXPECT_TRUE(readOn);
  EXPECT_EQ(reads.get(), std::pair(true, Content("p", 0)));

  Restart();
  const int32_t taskId = Start(ZRP2P_TASK_OFFLINE_PLAY, "v.hls");
  EXPECT_TRUE(test::WaitUntil([&] { return m_registry.GetTsSize(taskId, "1.ts") != 0; }));
  EXPECT_EQ(Read(taskId, 1), Content("v", 1));
}

TEST_F(TaskManagerTest, AStrangerGetsAnUploadTaskOnlyForAStoredVideoAndAFreeChannel) {
  Store("v.hls", 1);
  const auto makesTask = [&](const std::string& key) {
    GetRegistryListener()->PostPeerReq(
        {MakePeerHead(PeerCommand::BitmapReq, 1, 42, key), PeerBitmapReq{key, 0, 1}, {platform::kLoopback, 9}});
    test::RunEvents();
    return Task(1000) != nullptr;
  };
  // The refusals come first, as task 1000 stays once it is made and would hide them.
  EXPECT_FALSE(makesTask("other.hls"));
  // As a path this key leads back to the stored video, since the store's directory is called hls.
  EXPECT_FALSE(makesTask("../hls/v.hls"));
  SharedState::MaxUploadChannels.Set(0);
  EXPECT_FALSE(makesTask("v.hls"));
  SharedState::MaxUploadChannels.Set(1);
  GlobalConfig::VodUploadEnable.Set(false);
  EXPECT_FALSE(makesTask("v.hls"));
  GlobalConfig::VodUploadEnable.Set(true);
  ASSERT_TRUE(makesTask("v.hls"));
  EXPECT_EQ(Task(1000)->GetScheduler()->GetUploadChannelCount(), 1);
}

TEST_F(TaskManagerTest, OnlyFilesWithAStoredClipAreAnnounced) {
  // Three of six clips are held, at two clips to a file: the first file is whole, the second has
  // one clip and still counts, the third has none.
  Store("v.hls", 6, 3);
  services::TorrentServer torrents;
  torrents.AddResource("v.hls", std::vector(6, Content("v", 0)), 2);
  const GvmRsp torrent = torrents.Answer({0, "v.hls", 1, 1});
  ASSERT_EQ(GVMGetter::SaveGvmFile(kor::Encode(torrent), "v.hls", "1.gvm"), kGvmOk);
  EXPECT_EQ(GetFileIDFromVFS(), (std::vector{torrent.fileList.at(0), torrent.fileList.at(1)}));
}

TEST(FileIDBacklog, ABatchCountsOnlyOnceItHasGoneOut) {
  FileIDBacklog backlog(std::vector<std::string>(130, "id"));
  std::string sent;
  // 130 ids make batches of 64, 64 and 2. The first round is refused outright, the second sends
  // one batch, the third the other two and the fourth finds nothing; a refused batch is offered
  // again, still marked as first if none has gone out.
  for (int allowed : {0, 1, 5, 5}) {
    backlog.Report([&](const std::vector<std::string>& batch, bool isFirst) {
      if (allowed-- == 0) return false;
      sent += Format("%zu%s ", batch.size(), isFirst ? "(first)" : "");
      return true;
    });
  }
  EXPECT_EQ(sent, "64(first) 64 2 ");
}

using TickTest = TaskManagerTest;

TEST_F(TickTest, TooManyTasksCostTheOldestStoppedOnesAndThenPrepareTasks) {
  GlobalConfig::MaxTaskNum.Set(4);
  const int32_t playing = Start(ZRP2P_TASK_VOD, "playing");
  const int32_t prepare = Start(ZRP2P_TASK_PREPARE, "prepare");
  std::vector<int32_t> stopped;
  for (const char* key : {"a", "b", "c"}) m_registry.StopTask(stopped.emplace_back(Start(ZRP2P_TASK_VOD, key)));
  const int32_t live = Start(ZRP2P_TASK_LIVE, "live");
  m_registry.StopTask(live);

  // Six tasks against a limit of 4: the stopped live task goes although it is the newest, then a
  // and b, the oldest; c and the prepare task stay.
  m_clock.RunSeconds(1);
  EXPECT_FALSE(Task(live) || Task(stopped[0]) || Task(stopped[1]));
  EXPECT_TRUE(Task(stopped[2]) && Task(prepare));
  EXPECT_TRUE(SharedState::VodOrLivePlaying());

  GlobalConfig::MaxTaskNum.Set(1);
  m_clock.RunSeconds(10);
  EXPECT_FALSE(Task(stopped[2]) || Task(prepare));
  EXPECT_TRUE(IsRunning(playing));
}

TEST_F(TickTest, OverTheBudgetStoppedTasksGiveUpTheirData) {
  const int32_t oldest = Start(ZRP2P_TASK_VOD, "a");
  const int32_t newer = Start(ZRP2P_TASK_VOD, "b");
  for (const int32_t taskId : {oldest, newer}) {
    Fill(taskId, 3);
    m_registry.StopTask(taskId);
  }
  GlobalInfo::DiskCacheBudget.Set(0);
  // Six segments are held and two fit. Dropping the oldest task frees three, and the newer one
  // gives up one more but stays.
  GlobalInfo::MemoryBudget.Set(2 * kTsSize + 1);
  m_clock.RunSeconds(1);
  EXPECT_FALSE(Task(oldest));
  ASSERT_TRUE(Task(newer));
  EXPECT_EQ(Task(newer)->GetCache()->GetFinishedTsCount(false), 2);
}

TEST_F(TickTest, TheDiskCacheIsCutToItsBudgetOnlyBeyondTheMarginAndSparesDownloads) {
  Store("cached.hls", 6);
  Store("offline.hls", 6);
  ASSERT_EQ(m_registry.RemoveOfflineCache("cached.hls"), ZRP2P_OK);
  GlobalConfig::VFSDeleteFileInterval.Set(1);
  const auto clipsAfterTick = [&](int64_t budget, const char* key) {
    GlobalInfo::DiskCacheBudget.Set(budget);
    m_clock.RunSeconds(1);
    int64_t size = 0;
    VFS::GetVFSResourceSize(key, size);
    return size / kTsSize;
  };
  // Six cached clips are over this budget by kTsSize - 1, which is let pass; the next is exceeded
  // by a whole clip and cuts one. The downloaded clips do not count, or the first call would
  // already evict.
  EXPECT_EQ(clipsAfterTick(5 * kTsSize + 1, "cached.hls"), 6);
  EXPECT_EQ(clipsAfterTick(5 * kTsSize, "cached.hls"), 5);
  EXPECT_EQ(clipsAfterTick(0, "offline.hls"), 6);
  EXPECT_FALSE(VFS::HasResource("cached.hls"));
}

TEST_F(TickTest, AStoppedTaskGivesUpNothingThatAnotherIsPlaying) {
  m_registry.StopTask(Start(ZRP2P_TASK_VOD, "a"));
  const int32_t loop = Start(ZRP2P_TASK_LOOP, "a");
  Fill(loop, 3);
  GlobalInfo::DiskCacheBudget.Set(0);
  // Three segments are over this budget, but the playing loop task uses the same video as the
  // stopped one, so none may go.
  GlobalInfo::MemoryBudget.Set(kTsSize);
  m_clock.RunSeconds(1);
  EXPECT_EQ(Task(loop)->GetCache()->GetFinishedTsCount(false), 3);
}

TEST_F(TickTest, OnlyAMobileHostLosesItsTrackerInTheBackgroundOrOnAMeteredNetwork) {
  const test::LogCapture log;
  const auto trackerRunsAfter = [&](int seconds) {
    m_clock.RunSeconds(seconds);
    const std::string text = log.Text();
    const size_t started = text.rfind("[PeerServer] Start()");
    return started != text.npos && text.find("[PeerServer] Stop()", started) == text.npos;
  };
  GlobalConfig::AppToBackTime.Set(5);
  EXPECT_TRUE(trackerRunsAfter(1));
  GlobalInfo::AppState.Set(ZRP2P_EVENT_APP_BACKGROUND);
  EXPECT_TRUE(trackerRunsAfter(10));

  GlobalInfo::PlatformId.Set(10303);
  // The ten seconds on the desktop do not count towards the five: four more leave the tracker
  // running and the fifth stops it.
  EXPECT_TRUE(trackerRunsAfter(4));
  EXPECT_FALSE(trackerRunsAfter(1));
  GlobalInfo::HasDependencyTask.Set(true);
  EXPECT_TRUE(trackerRunsAfter(1));
  GlobalInfo::NetworkState.Set(ZRP2P_EVENT_NETWORK_METERED);
  EXPECT_FALSE(trackerRunsAfter(1));
}

TEST_F(TickTest, StorageIsReportedOnceAndServerStatusEveryPeriod) {
  GlobalConfig::ReportInterval.Set(2);
  GlobalConfig::ServerReportInterval.Set(3);
  // Devices are never forgotten, so those of earlier tests are reported too.
  const std::string name = Format("ssd %zu", GlobalInfo::GetStorageDevices().size());
  GlobalInfo::SetStorageDevices(R"({"storage_devices":[{"total_size":9,"kind":")" + name + "\"}]}");
  m_clock.RunSeconds(7);

  std::string seen;
  for (ReportItem& report : TakeReports()) {
    // operator[] yields an empty string for a field that a report lacks, so reports of other kinds
    // fail the comparison.
    if (report.values["deviceName"] == name) seen += "storage" + report.values["totalSize"] + " ";
    if (report.kind == kReportServerStatus) seen += "server" + report.values["svrType"] + " ";
    if (report.kind == kReportPeriodic) seen += "upload" + report.values["appState"] + " ";
  }
  EXPECT_EQ(seen, "storage9 server2 server4 upload14 server2 server4 upload14 ");
}

}  // namespace
}  // namespace zrp2p
