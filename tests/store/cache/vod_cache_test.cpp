/*
 * Checks the cache of on-demand videos together with the store on disk: playlists, counts from the
 * read position, saving, loading, and release by the budgets. A typical test loads the store,
 * starts a task, downloads segments and compares which of them are held; a second start after
 * Shutdown shows what reached the disk. Some tests start the task before the store is loaded, and
 * SaveAllTsToFile then hands over what was finished in the meantime. FileFault hooks make file
 * operations fail, count them, or hold a write open while another thread calls the cache. Budgets
 * and clock are shared by the whole process and affect what a download or a seek releases.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>

#include "base/host_calls.h"
#include "base/paths.h"
#include "cache_fixture.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

using Operation = test::FileFault::Operation;
using test::Play;
using test::PlayerPlaylist;
using test::Playlist;

// Four whole pieces and a last one of 904 bytes.
constexpr int32_t kSize = 5000;
constexpr char kKey[] = "video.hls";

// The id is the seed, so a segment can be compared after a restart, and bytes of the wrong segment
// would show.
Bytes Content(int32_t sequenceId) { return test::RandomBytes(kSize, sequenceId); }

class VodCache : public testing::Test {
 protected:
  // The body runs before the members are destroyed, so the store is unloaded while its directory
  // still exists.
  ~VodCache() override { Shutdown(); }

  void LoadStore() {
    GlobalInfo::VideoDir.Set(m_dir.Path());
    ASSERT_EQ(VFS::LoadVFS(m_dir.Path(), kDesktopPlatform), VFS::kOk);
  }
  void Shutdown() {
    // The cache uses the store and therefore goes first. Dropping the reference also lets the next
    // start create a new cache.
    m_cache.reset();
    VFS::UnloadVFS();
  }
  void Start(int32_t taskType, int32_t count, const std::string& key = kKey) {
    m_cache = test::NewCache(taskType, key);
    m_cache->SetCacheType(taskType);
    // The media sequence is 7, yet the segments are addressed by position from 0.
    m_cache->UpdateTsList(Playlist(7, count));
  }
  int32_t Download(int32_t sequenceId) { return test::Download(*m_cache, sequenceId, Content(sequenceId)); }
  void DownloadAll() {
    for (int32_t id = 0; id < m_cache->GetTsCount(); ++id) Download(id);
  }
  // A '#' for every complete segment.
  std::string Held() const {
    std::string held;
    for (const TsInfo& segment : m_cache->GetTsCacheList()) held += segment.isComplete ? '#' : '.';
    return held;
  }
  // The key must have a clip directory for this id, as the result is dereferenced unchecked.
  std::string ClipPath(int32_t id) const { return *VFS::GetClipDir(m_dir.Path(), kKey, id) + Format("/%d.ts", id); }

  const test::TempDir m_dir;
  CacheFactory::Reference m_cache;
};

TEST_F(VodCache, NamesTheSegmentsByPosition) {
  m_cache = test::NewCache(ZRP2P_TASK_VOD);
  const M3u8Context playlist = test::Parse(
      "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:4.5,\r\na."
      "ts\r\n"
      "#EXT-X-DISCONTINUITY\r\n#EXTINF:4.5,\r\nb.ts?k=1\r\n#EXTINF:4.5,\r\nc.ts\r\n");
  // The lines before the first entry are copied with their own line ends, while the lines that the
  // cache adds end in a bare newline.
  const std::string header = "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:7\r\n#EXT-X-PLAYLIST-TYPE:VOD\r\n";
  GlobalConfig::M3u8Version.Set("V2");
  ASSERT_EQ(m_cache->UpdateTsList(playlist), 3);
  // Whole seconds come from the running total: 4.5, 9 and 13.5 seconds become 4, 9 and 13, hence
  // 4, 5 and 4. The discontinuity before the first segment is dropped, and names become positions
  // without their query.
  const std::string text =
      header + "#EXTINF:4,\n0.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:5,\n1.ts\n#EXTINF:4,\n2.ts\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(PlayerPlaylist(*m_cache), text);
  std::string buffer(text.size(), '?');
  EXPECT_EQ(m_cache->GetM3U8(buffer), CacheManager::kBufferTooSmall);
  // The buffer needs one byte more for the closing zero, which the returned length does not count.
  buffer.resize(text.size() + 1);
  EXPECT_EQ(m_cache->GetM3U8(buffer), std::ssize(text));
  EXPECT_EQ(buffer, text + '\0');

  buffer.resize(1000);
  EXPECT_EQ(buffer.substr(0, m_cache->GetM3U8PartTs(10, 12, buffer)),
            "#EXTM3U\r\n#EXT-X-MEDIA-SEQUENCE:12\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:4.500,\n12.ts\n");
  // Here the durations keep their fraction, the first segment shows its discontinuity, and the
  // query of the second stays in its name.
  EXPECT_EQ(buffer.substr(0, m_cache->GetM3U8PartHeadTs(13, 2, buffer)),
            "#EXT-X-DISCONTINUITY\n#EXTINF:4.500,\n13.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:4.500,\n14.ts?k=1\n");

  // Whole seconds never take a segment past the target duration.
  ASSERT_EQ(m_cache->UpdateTsList(
                test::Parse("#EXT-X-TARGETDURATION:1\n#EXTINF:1.4,\na\n#EXTINF:1.4,\nb\n#EXTINF:1.4,\nc\n")),
            3);
  // The running total of 4.2 seconds would give the third segment 2 seconds, so it is cut to the
  // target of 1.
  EXPECT_TRUE(
      PlayerPlaylist(*m_cache).ends_with("#EXTINF:1,\n0.ts\n#EXTINF:1,\n1.ts\n#EXTINF:1,\n2.ts\n#EXT-X-ENDLIST\n"));
}

TEST_F(VodCache, AnswersFromTheReadPosition) {
  Start(ZRP2P_TASK_VOD, 7);
  for (const int32_t id : {0, 3, 4, 6}) Download(id);
  // Second 20 is the start of segment 2, as each lasts ten seconds.
  m_cache->SetReadSequenceID(m_cache->GetSequenceIDByTime(20), true);
  EXPECT_EQ(m_cache->GetUnfinishedTs(1).at(0).sequenceId, 2);
  // With true the search also covers what lies before the position, and so segment 1 comes first.
  EXPECT_EQ(m_cache->GetUnfinishedTs(1, true).at(0).sequenceId, 1);
  // Segments 3 and 4 make 20 buffered seconds and end at second 50. The buffer time is 0, because
  // segment 2 at the position is itself missing.
  EXPECT_EQ(std::tuple(m_cache->GetBufferedDuration(), m_cache->GetPlayableTime(), m_cache->GetBufferTime()),
            std::tuple(20, 50, 0));
  m_cache->SetEndSequenceID(4, true);
  // Segments 2 to 4 remain in the range, and of these 2 is unfinished.
  EXPECT_EQ(m_cache->GetUnfinishedTs(9).size(), 1u);
  // An empty segment no longer ends the run but is stepped over, so segment 6 adds ten seconds.
  m_cache->SetTsEmpty(5);
  EXPECT_EQ(m_cache->GetBufferedDuration(), 30);
  EXPECT_FALSE(m_cache->IsDownloadFinish());
  // Playing moves the position past the missing segment 2, so it no longer keeps the download from
  // being finished.
  Play(*m_cache, 6);
  EXPECT_TRUE(m_cache->IsDownloadFinish());

  // The same number of segments counts as the same video and keeps the data. Another number, as
  // below, drops it.
  m_cache->UpdateTsList(Playlist(0, 7));
  EXPECT_EQ(Held(), "#..##.#");
  m_cache->UpdateTsList(Playlist(0, 3));
  EXPECT_EQ(Held(), "...");
}

TEST_F(VodCache, CountsWhatIsPlayableFromTheReadPosition) {
  LoadStore();
  Start(ZRP2P_TASK_VOD, 10);
  const auto playable = [&] {
    return std::tuple(m_cache->GetBufferTime(), m_cache->GetFinishedTsCount(true), m_cache->GetBufferSize(true));
  };
  Download(0);
  EXPECT_EQ(playable(), std::tuple(10, 1, kSize)) << "before the first read, from the first segment";

  // Segment 0 is held but lies behind the position, so nothing is playable.
  m_cache->SetReadSequenceID(8, false);
  EXPECT_EQ(playable(), std::tuple(0, 0, 0));
  Download(8);
  Play(*m_cache, 8);
  Download(9);
  EXPECT_EQ(playable(), std::tuple(20, 2, 2 * kSize));
  m_cache->ClearTs(0);
  EXPECT_EQ(playable(), std::tuple(20, 2, 2 * kSize)) << "behind the player";
  // With false the whole video counts, where segment 0 is gone by now.
  EXPECT_EQ(std::tuple(m_cache->GetFinishedTsCount(false), m_cache->GetBufferSize(false)), std::tuple(2, 2 * kSize));
}

TEST_F(VodCache, TaskThatStartsBeforeTheStoreHasLoadedLosesNothing) {
  LoadStore();
  Start(ZRP2P_TASK_VOD, 4);
  // This first task leaves segments 0 and 1 on disk.
  Download(0);
  Download(1);
  Shutdown();

  // The second task starts without a store: segment 1 is begun although the disk has all of it,
  // and segment 2 is finished in memory alone.
  Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 4);
  m_cache->SetTsFileSize(1, kSize);
  m_cache->WriteData(1, 0, test::Piece(Content(1), 0), false);
  Download(2);
  LoadStore();
  // The save brings both sides together: 0 and 1 come from the disk, and 2 is written and leaves
  // memory.
  m_cache->SaveAllTsToFile();
  EXPECT_EQ(Held(), "###.");
  EXPECT_TRUE(m_cache->IsMemoryEmpty());
  EXPECT_EQ(m_cache->GetLastErrorCode(), kCacheOk);
  const std::string playlist = PlayerPlaylist(*m_cache);
  Shutdown();

  GlobalInfo::VideoDir.Reset();
  // No playlist is given to this cache, so it has to come from the store, which is loaded after
  // the cache is created.
  m_cache = test::NewCache(ZRP2P_TASK_OFFLINE_PLAY);
  LoadStore();
  m_cache->SaveAllTsToFile();
  EXPECT_EQ(PlayerPlaylist(*m_cache), playlist);
  m_cache->RelaseAllMemory();  // spares an offline download
  for (const int32_t id : {0, 1, 2}) EXPECT_EQ(Play(*m_cache, id), Content(id));
  // This is the short last piece, which a peer gets from the disk.
  EXPECT_EQ(test::Upload(*m_cache, 2, 4), ToBytes(test::Piece(Content(2), 4)));
}

// Calls from another thread while a segment is being written, by the loaded store taking what was finished before or by
// the download that finishes it: each returns before the write ends, and the save then finds the list anew. (A new clip
// count waits in the store for the write of a clip.)
TEST_F(VodCache, CallsDoNotWaitForAWrite) {
  const auto saveAll = [](CacheManager& cache) { cache.SaveAllTsToFile(); };
  // The expected files show how the batch reacts. A clear during the first write stops it,
  // releasing segment 0 does not keep 1 and 2 from being saved, and a read during the write is
  // served from memory, as no file is read.
  const struct {
    std::string key;
    int32_t finishedBefore;  // segments downloaded before the store's load
    std::function<void(CacheManager&)> save;
    std::function<void(CacheManager&)> call;
    std::string files;  // the clips written (w) and read (r), in turn
    std::string held;
  } cases[] = {
      {"read.hls", 3, saveAll, [](CacheManager& cache) { EXPECT_EQ(Play(cache, 0), Content(0)); }, "w0 w1 w2 ", "###"},
      {"cleared.hls", 3, saveAll, [](CacheManager& cache) { cache.ClearTsCache(); }, "w0 ", ""},
      {"released.hls", 3, saveAll, [](CacheManager& cache) { cache.ClearTs(0); }, "w0 w1 w2 ", ".##"},
      {"chunk.hls", 2, saveAll,
       [](CacheManager& cache) {
         cache.SetTsFileSize(2, kSize);
         EXPECT_EQ(cache.WriteData(2, 0, test::Piece(Content(2), 0), false), kPieceSize);
         // The first write is still open, so no save has succeeded yet.
         EXPECT_EQ(cache.GetCounters().writeOkTimes, 0);
         EXPECT_EQ(cache.GetFinishedTsCount(false), 2);
       },
       "w0 w1 ", "##."},
      // An offline download's tick leaves the segments to the batch, rather than wait for the store behind it.
      {"tick.hls", 3, saveAll, [](CacheManager& cache) { EXPECT_FALSE(cache.SaveNextTsToFile()); }, "w0 w1 w2 ", "###"},
      {"finished.hls", 0, [](CacheManager& cache) { EXPECT_EQ(test::Download(cache, 0, Content(0)), kSize); },
       [](CacheManager& cache) {
         EXPECT_EQ(Play(cache, 0), Content(0));
         EXPECT_EQ(cache.GetLastErrorCode(), kCacheOk);
       },
       "w0 ", "#.."},
  };
  for (const auto& [key, finishedBefore, save, call, files, held] : cases) {
    SCOPED_TRACE(key);
    Start(ZRP2P_TASK_VOD, 3, key);
    // Without a store these segments stay in memory, which gives the batch something to write.
    for (int32_t id = 0; id < finishedBefore; ++id) Download(id);
    LoadStore();
    std::mutex lock;
    std::string seen;
    std::atomic<bool> writing = false;
    std::atomic<bool> called = false;
    // A hook that returns 0 lets the operation go ahead, and an errno value makes it fail.
    const test::FileFault disk([&](Operation operation, const std::string& path) {
      const std::string name = std::filesystem::path(path).filename().string();
      // A clip is written under a temporary name, while reads use the final one.
      const bool writes = operation == Operation::Write && name.ends_with(".ts.tmp");
      if (!writes && !(operation == Operation::Read && name.ends_with(".ts"))) return 0;
      {
        // The hook can run on the saving thread and on the calling one at the same time.
        const std::lock_guard guard(lock);
        seen += Format("%c%d ", writes ? 'w' : 'r', ToInt32(name));
      }
      // The first write lasts until the call has returned.
      if (!writing.exchange(true)) {
        EXPECT_TRUE(test::WaitUntil([&] { return called.load(); }));
      }
      return 0;
    });
    auto saves = std::async(std::launch::async, [&] { save(*m_cache); });
    // The call must not start before a write is open, or the test would prove nothing.
    ASSERT_TRUE(test::WaitUntil([&] { return writing.load(); }));
    call(*m_cache);
    // This lets the first write finish. A call that waited for the write would not get here in
    // time, and the expectation in the hook would fail.
    called = true;
    saves.get();
    EXPECT_EQ(seen, files);
    EXPECT_EQ(Held(), held);
    EXPECT_EQ(m_cache->GetLastErrorCode(), kCacheOk);
    Shutdown();
  }
}

// What the downloads finished before the store's load failed to save stays an error until every segment is on disk,
// also when a segment that finishes during the batch is saved on another thread.
TEST_F(VodCache, FailedSavesStandWhileTheLoadedStoreTakesTheSegments) {
  Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 5);
  // A download reports 0 bytes for a segment that could not be saved, though the segment stays in
  // memory.
  for (const int32_t id : {0, 1, 2, 3}) EXPECT_EQ(Download(id), 0);
  EXPECT_NE(m_cache->GetLastErrorCode(), kCacheOk);
  LoadStore();
  std::atomic<bool> writing = false;
  std::atomic<bool> finished = false;
  const test::FileFault disk([&](Operation operation, const std::string& path) {
    if (operation != Operation::Write || !path.ends_with(".ts.tmp")) return 0;
    // Segment 2 fails on each attempt and so remains unsaved after the batch.
    if (path.ends_with("/2.ts.tmp")) return ENOSPC;
    // The last segment finishes while the batch is at its first: between two of its segments, or during the write.
    if (!writing.exchange(true)) {
      // Either sign is enough: the download has returned, or its thread waits for the cache's lock
      // and gets it between two segments.
      test::WaitUntil([&] { return finished || m_cache->IsLockWanted(); });
    }
    return 0;
  });
  auto saves = std::async(std::launch::async, [&] { m_cache->SaveAllTsToFile(); });
  ASSERT_TRUE(test::WaitUntil([&] { return writing.load(); }));
  // This save succeeds on its own, and its success must not clear the error of the others.
  EXPECT_EQ(Download(4), kSize);
  finished = true;
  EXPECT_NE(m_cache->GetLastErrorCode(), kCacheOk) << "segments 1 to 3 are not on disk";
  saves.get();
  EXPECT_NE(m_cache->GetLastErrorCode(), kCacheOk) << "segment 2 is not on disk";
  // All five are held, though segment 2 is in memory alone.
  EXPECT_EQ(Held(), "#####");
  EXPECT_FALSE(m_cache->IsMemoryEmpty());
}

// The TCP layer writes a segment that a chunk completes once it has let go of its lock, which the exports wait for.
TEST_F(VodCache, ASegmentThatATcpLayerPassCompletesIsWrittenOnceThePassIsOver) {
  LoadStore();
  Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 2);
  std::atomic<int32_t> writes = 0;
  const test::FileFault disk([&](Operation operation, const std::string& path) {
    if (operation == Operation::Write && path.ends_with(".ts.tmp")) ++writes;
    return 0;
  });
  {
    // Work that is added during the scope runs when it ends, so the download returns before
    // anything is written.
    const publiclib::UnlockedWorkScope pass;
    EXPECT_EQ(Download(0), kSize);
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(m_cache->GetFinishedTsCount(false), 0) << "a download counts a segment once it is on disk";
  }
  // The hook may see more than one operation for a clip, so the exact count is left to
  // writeOkTimes.
  EXPECT_GT(writes, 0);
  EXPECT_EQ(m_cache->GetFinishedTsCount(false), 1);
  EXPECT_EQ(m_cache->GetCounters().writeOkTimes, 1);
  EXPECT_EQ(m_cache->GetLastErrorCode(), kCacheOk);
}

// A playlist with another segment count is another cut of the video, whose count deletes the clips of the old one. A
// save of the old cut that the TCP layer writes after that count writes nothing, so a task of the new cut plays none of
// its bytes.
TEST_F(VodCache, ASaveLeftForAfterTheTcpLayerPassWritesNoClipIntoANewCut) {
  // Four segments instead of three make it another cut.
  const auto newCut = [](CacheManager& cache) { cache.UpdateTsList(Playlist(0, 4)); };
  const struct {
    const char* name;
    std::function<void(CacheManager&)> between;  // the two segments that the pass completes
    std::function<void(CacheManager&)> after;
  } cases[] = {
      {"listed between the two writes",
       [&](CacheManager& cache) { publiclib::UnlockedWorkScope::Add([&] { newCut(cache); }); }, nullptr},
      {"listed before either write", nullptr, newCut},
  };
  for (const auto& [name, between, after] : cases) {
    SCOPED_TRACE(name);
    LoadStore();
    Start(ZRP2P_TASK_VOD, 3);
    {
      const publiclib::UnlockedWorkScope pass;
      EXPECT_EQ(Download(0), kSize);
      if (between) between(*m_cache);
      EXPECT_EQ(Download(1), kSize);
      // Both saves are still waiting at this point, so both must notice the new count.
      if (after) after(*m_cache);
    }
    EXPECT_EQ(Held(), "....");
    Shutdown();

    LoadStore();
    // A new task with the new count takes over what the store has, so a clip of the old cut would
    // show up here.
    Start(ZRP2P_TASK_VOD, 4);
    EXPECT_EQ(Held(), "....");
    EXPECT_EQ(Play(*m_cache, 1), Bytes());
    std::vector<int64_t> sizes;
    VFS::GetResourceBitmap(kKey, sizes);
    EXPECT_EQ(std::ranges::count_if(sizes, [](int64_t size) { return size > 0; }), 0);
    Shutdown();
  }
}

// However a save ends, an exception included, its segment can be saved again.
TEST_F(VodCache, ASaveThatAnExceptionStopsLeavesTheSegmentSaveable) {
  const struct {
    std::string key;
    bool loadedBefore;  // else the segment is finished before the store's load, and saved by the batch after it
    std::function<void()> save;
  } cases[] = {
      {"download.hls", true, [this] { EXPECT_THROW(Download(0), std::length_error); }},
      {"pass.hls", true,
       [this] {
         const publiclib::UnlockedWorkScope pass;
         EXPECT_EQ(Download(0), kSize);
       }},
      {"batch.hls", false,
       [this] {
         LoadStore();
         EXPECT_THROW(m_cache->SaveAllTsToFile(), std::length_error);
       }},
  };
  for (const auto& [key, loadedBefore, save] : cases) {
    SCOPED_TRACE(key);
    if (loadedBefore) LoadStore();
    Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 2, key);
    if (!loadedBefore) {
      // There is no store yet, so the segment stays in memory for the batch.
      EXPECT_EQ(Download(0), 0);
    }
    {
      std::atomic<bool> thrown = false;
      const test::FileFault disk([&](Operation operation, const std::string& path) {
        // The first write alone throws, so that the retry below can succeed.
        if (operation == Operation::Write && path.ends_with(".ts.tmp") && !thrown.exchange(true)) {
          throw std::length_error("no room for the write");
        }
        return 0;
      });
      save();
      EXPECT_TRUE(thrown);
    }
    EXPECT_FALSE(m_cache->IsMemoryEmpty());
    // A segment still marked as being saved would be skipped here, and it would stay in memory for
    // good.
    EXPECT_TRUE(m_cache->SaveNextTsToFile());
    EXPECT_TRUE(m_cache->IsMemoryEmpty());
    EXPECT_EQ(m_cache->GetFinishedTsCount(false), 1);
    Shutdown();
  }
}

// A download removed while one of its segments waits for its write leaves a clip that the cache may evict.
TEST_F(VodCache, AClipWrittenAfterItsDownloadWasRemovedBelongsToTheCache) {
  LoadStore();
  Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 1);
  {
    // The clip is still unwritten when the store and then the cache stop treating the video as a
    // download. The write at the end of the scope must go by the new type.
    const publiclib::UnlockedWorkScope pass;
    EXPECT_EQ(Download(0), kSize);
    ASSERT_EQ(VFS::SetResourceType(kKey, VFS::kTypeCache, VFS::TypeMode::Replace), VFS::kOk);
    m_cache->ClearCacheType(VFS::kTypeOffline);
  }
  m_cache.reset();
  // With no budget, clearing the disk removes whatever may be evicted. A clip that still belonged
  // to a download would stay.
  GlobalInfo::DiskCacheBudget.Set(0);
  ASSERT_EQ(VFS::ClearVFSDisk(), VFS::kOk);
  std::vector<int64_t> sizes;
  VFS::GetResourceBitmap(kKey, sizes);
  EXPECT_EQ(std::ranges::count_if(sizes, [](int64_t size) { return size > 0; }), 0);
}

// The registry tells the store first; a save that comes before the cache hears of it makes the resource a download's
// again, as the cache still is one.
TEST_F(VodCache, ARemovedDownloadIsTheCachesWhateverASaveToldTheStoreMeanwhile) {
  LoadStore();
  Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 2);
  ASSERT_EQ(VFS::SetResourceType(kKey, VFS::kTypeCache, VFS::TypeMode::Replace), VFS::kOk);
  EXPECT_EQ(Download(0), kSize);
  m_cache->SetCacheType(ZRP2P_TASK_OFFLINE_DOWNLOAD);
  // This has to correct the store as well, as the save and the call above may have marked the
  // resource as a download again.
  m_cache->TurnDownloadIntoCache();
  // A later save must not turn it back into a download.
  EXPECT_EQ(Download(1), kSize);
  m_cache.reset();
  GlobalInfo::DiskCacheBudget.Set(0);
  ASSERT_EQ(VFS::ClearVFSDisk(), VFS::kOk);
  EXPECT_FALSE(VFS::HasResource(kKey));
}

TEST_F(VodCache, DamagedClipIsFetchedAgain) {
  LoadStore();
  Start(ZRP2P_TASK_VOD, 4);
  DownloadAll();
  Bytes buffer(10);
  // A negative offset reads nothing and leaves the segment held.
  EXPECT_EQ(m_cache->ReadTsData("0.ts", -1, buffer), 0);
  // Three kinds of damage: a clip cut to its first piece, a missing file, and a read error.
  test::WriteFile(ClipPath(1), test::Piece(Content(1), 0));
  platform::RemoveFile(ClipPath(2));
  {
    const test::FileFault badSector(Operation::Read, "3.ts", EIO);
    // A failed read gives the player nothing and marks the segment as missing, which is what
    // allows the download below.
    for (const int32_t id : {1, 2, 3}) EXPECT_EQ(Play(*m_cache, id), Bytes());
  }
  EXPECT_EQ(Held(), "#...");
  EXPECT_EQ(m_cache->GetCounters().readFailedTimes, 3);
  DownloadAll();
  for (const int32_t id : {0, 1, 2, 3}) EXPECT_EQ(Play(*m_cache, id), Content(id));
}

TEST_F(VodCache, APlayerThatComesBeforeTheDataMeetsNoError) {
  Start(ZRP2P_TASK_VOD, 1);
  // There is neither data nor a store, and an empty answer on that account is not a failed read.
  EXPECT_EQ(Play(*m_cache, 0), Bytes());
  EXPECT_EQ(m_cache->GetLastErrorCode(), kCacheOk);
}

TEST_F(VodCache, OfflineDownloadKeepsItsErrorUntilEverythingIsOnDisk) {
  LoadStore();
  GlobalInfo::MemoryBudget.Set(2 * kSize);
  {
    // The playlist cannot be saved, and that error stays although segment 2 is written.
    const test::FileFault noPlaylist(Operation::Write, ".m3u8", ENOSPC);
    Start(ZRP2P_TASK_OFFLINE_DOWNLOAD, 14);
    Download(2);
    EXPECT_NE(m_cache->GetLastErrorCode(), kCacheOk);
  }
  {
    // The name matches segments 0 and 10.
    const test::FileFault fullDisk(Operation::Write, "0.ts", ENOSPC);
    EXPECT_EQ(Download(0), 0);
    // One unsaved segment is below the budget of two; the next one reaches it.
    EXPECT_FALSE(m_cache->IsFullOfUnsavedTs());
    EXPECT_EQ(Download(10), 0);
    // A segment that reaches the disk is reported in full, while the error of the two others
    // stays.
    EXPECT_EQ(Download(1), kSize);
    EXPECT_NE(m_cache->GetLastErrorCode(), kCacheOk);
    EXPECT_TRUE(m_cache->IsFullOfUnsavedTs());
  }
  // Each finished segment takes one that the disk missed along, and the tick of the download the rest.
  std::set<std::string> written;
  {
    const test::FileFault count([&](Operation operation, const std::string& path) {
      if (operation == Operation::Write && path.find(".ts") != path.npos)
        written.insert(path.substr(0, path.rfind(".ts")));
      return 0;
    });
    Download(3);
  }
  EXPECT_EQ(written.size(), 2u);
  EXPECT_NE(m_cache->GetLastErrorCode(), kCacheOk);
  EXPECT_FALSE(m_cache->IsFullOfUnsavedTs());
  // Each call saves one more segment until none is left, and the error is cleared after that.
  while (m_cache->SaveNextTsToFile()) {
  }
  EXPECT_EQ(m_cache->GetLastErrorCode(), kCacheOk);
  Shutdown();

  LoadStore();
  m_cache = test::NewCache(ZRP2P_TASK_OFFLINE_PLAY);
  // No playlist is passed in, so this also shows that the one that failed at first has reached the
  // disk.
  EXPECT_EQ(Held(), "####......#...");
}

TEST_F(VodCache, OfflineDownloadOfACachedVideoNoticesEvictedClips) {
  LoadStore();
  Start(ZRP2P_TASK_VOD, 3);
  DownloadAll();
  // The store drops the clip without telling the cache, which still takes segment 1 for complete.
  ASSERT_EQ(VFS::DeleteClipCache(kKey, 1), VFS::kOk);
  // Changing the type compares the list with the disk again, so the download knows that it has to
  // fetch segment 1.
  m_cache->SetCacheType(ZRP2P_TASK_OFFLINE_DOWNLOAD);
  EXPECT_EQ(Held(), "#.#");
  m_cache->SetCacheDeleted();
  EXPECT_EQ(Held(), "...");
}

TEST_F(VodCache, SegmentsThatCannotBeSavedAreReleasedBehindThePlayer) {
  LoadStore();
  GlobalInfo::MemoryBudget.Set(3 * kSize);
  GlobalConfig::VodSafePlayTimeMin.Set(15);
  Start(ZRP2P_TASK_VOD, 10);
  // Segment 0 is saved before the disk fills up and can therefore still be played at the end.
  Download(0);
  const test::FileFault fullDisk(Operation::Write, ".ts", ENOSPC);
  for (int32_t id = 1; id < 10; ++id) {
    Download(id);
    EXPECT_EQ(Play(*m_cache, id), Content(id));
    // The total stays below the budget of three: from segment 3 on, each download lets go of an
    // older segment that was played.
    EXPECT_EQ(SharedState::MemoryTotal(), std::min(id, 2) * kSize);
  }
  // Segment 0 is on disk, while 8 and 9 are the two left in memory.
  EXPECT_EQ(Held(), "#.......##");
  m_cache->SetReadSequenceID(3, false);
  Download(3);
  // Segments 3, 8 and 9 fill the budget. From position 2, segment 9 is the farthest ahead and goes
  // first.
  m_cache->SetReadSequenceID(2, false);
  EXPECT_EQ(Held(), "#..#....#.") << "a seek back releases what lies far ahead";
  EXPECT_EQ(Play(*m_cache, 0), Content(0));
}

TEST_F(VodCache, SegmentsThatThePlayerJumpedOverDoNotPileUp) {
  test::TestClock clock;
  LoadStore();
  GlobalInfo::MemoryBudget.Set(3 * kSize);
  Start(ZRP2P_TASK_VOD, 6);
  for (int32_t id = 0; id < 5; ++id) {
    m_cache->SetTsFileSize(id, kSize);
    // One piece of each segment is written, so none of them is ever complete or saved.
    m_cache->WriteData(id, 0, test::Piece(Content(id), 0), false);
  }
  // Segments touched within the last five seconds are spared.
  clock.Advance(5001);
  m_cache->SetReadSequenceID(5, false);
  Download(5);
  // Segment 5 accounts for half of this, so one of the begun segments is left and counts with its
  // full size.
  EXPECT_EQ(SharedState::MemoryTotal(), 2 * kSize);
}

TEST_F(VodCache, OtherPlatformsSaveAndReleaseByTheBudgets) {
  test::TestClock clock;
  GlobalInfo::PlatformId.Set(1);
  GlobalInfo::MemoryBudget.Set(2 * kSize);
  GlobalInfo::DiskCacheBudget.Set(4 * kSize);
  LoadStore();
  Start(ZRP2P_TASK_VOD, 10);
  DownloadAll();
  const CacheSize size = m_cache->GetCacheSize();
  // Two segments stay in memory, as many as its budget allows, and the other eight are on disk.
  EXPECT_EQ(std::tie(size.data, size.memory, size.diskCache), std::tuple(10 * kSize, 2 * kSize, 8 * kSize));
  // The test supplies the total of all data itself.
  SharedState::DataTotal.Set(size.data);

  m_cache->SetReadSequenceID(2, false);
  m_cache->ReleaseMemory(false);
  EXPECT_EQ(Held(), "##########") << "they were touched too recently";
  clock.Advance(5001);
  m_cache->ReleaseMemory(false);
  // Segments 0 and 1 lie behind the position and are old enough by now.
  EXPECT_EQ(Held(), "..########");
  m_cache->SetReadSequenceID(5, false);
  // The fast release takes all that lies behind position 5, clips on disk included.
  m_cache->FastReleaseMemory();
  EXPECT_EQ(Held(), ".....#####");
  EXPECT_FALSE(PathExists(ClipPath(4)));
  // This works from the far end and drops segment 9.
  m_cache->ReleaseMemoryBack(true);
  EXPECT_EQ(Held(), ".....####.");
  GlobalConfig::VodSafePlayTimeMin.Set(20);
  // With 20 seconds to keep ahead, segments 5 and 6 are enough after position 4, and so 7 and 8
  // go.
  m_cache->SetReadSequenceID(4, false);
  EXPECT_EQ(Held(), ".....##...");
  // Eight segments were dropped, 0 to 4 and 7 to 9, and none of them had been played.
  EXPECT_EQ(m_cache->TakeUsage().unreadBytes, 8 * kSize);
}

}  // namespace
}  // namespace zrp2p
