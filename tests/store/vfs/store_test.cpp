// Loading, resources, eviction, and use from several threads.

#include <atomic>
#include <thread>

#include "store/vfs/property_file.h"
#include "store_fixture.h"
#include "wire/zel_stream.h"

namespace VFS {
namespace {

// Runs the store against a real folder and checks both what it lists and which files remain. The
// tests mostly save clips, call Restart so that the answers must come from the disk, and use
// ClearDownTo to force an eviction; pins, open handles and injected file faults stand for whatever
// may go on meanwhile. SizeOf starts from -1, so a call that leaves the total alone cannot pass
// for an empty store.
int64_t SizeOf(TypeMask type) {
  int64_t total = -1;
  GetVFSSize(total, type);
  return total;
}

TEST_F(StoreTest, LoadsOnceKeepsItsFirstRootAndStartsAfreshAfterAnUnload) {
  std::atomic<int> calls = 0;
  const auto count = [&](const std::string&, int32_t result) { calls += result == kOk; };
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(CreateResource(kKey, kTypeCache), kNotLoaded);
    EXPECT_FALSE(HasResource(kKey));
    EXPECT_EQ(LoadVFS(m_strRoot, 0, count), kOk);
    EXPECT_EQ(LoadVFS(m_strRoot, 0, count), kOk);
    EXPECT_TRUE(test::WaitUntil([&] { return calls >= round; }));
    EXPECT_EQ(LoadVFS(m_dir.Path("second/root"), 0), kOk);
    EXPECT_EQ(GetRoot(), m_strRoot);
    // Round 1 starts with an empty folder; round 2 has to find the clip that round 1 saved just
    // before its unload.
    EXPECT_EQ(HasResource(kKey), round == 2);
    EXPECT_TRUE(Save(kKey, 0));
    UnloadVFS();
    // Two loads in each round passed the callback, yet only one report is expected for each round.
    EXPECT_EQ(calls, round);
  }
}

TEST_F(StoreTest, TheScanKnowsResourcesByNameAndEvictsOnlyWhatAPropertyFileClaims) {
  for (const char* name :
       {"a.hls/.m3u8", "b.mp4", "c.mp4.TMP", "d.txt", ".x.hls/f", "e.HD/0.ts", "f.mp4", "g.sd/0.ts"}) {
    test::WriteText(Path(name), "x");
  }
  // The id inside names no path.
  const PropertyData claim{.resourceId = ToBytes(AsBytes("b.mp4")),
                           .type = kTypeCache,
                           .clips = {{.type = kTypeCache, .fileSize = 1, .downloadedSize = 1}}};
  // For a single file the property file stands beside it, for a folder inside it.
  test::WriteFile(Path("f.mp4.property"), kor::Encode(claim));
  test::WriteFile(Path("g.sd/.property"), kor::Encode(claim));
  Restart();
  // The unfinished c.mp4.TMP counts as c.mp4, while d.txt and the folder with a leading dot are no
  // resources.
  EXPECT_EQ(Keys(), (Names{"a.hls", "b.mp4", "c.mp4", "e.HD", "f.mp4", "g.sd"}));
  EXPECT_EQ(TypeOf("a.hls"), kTypeInvalid);
  EXPECT_FALSE(Save("b.mp4", 0));
  ClearDownTo(0);
  // The file and the folder with a property file are gone, and so is a.hls, which held only a
  // playlist. The clip in e.HD has no property file to claim it and stays.
  EXPECT_EQ(Files(), (Names{"b.mp4", "c.mp4.TMP", "d.txt", ".x.hls/f", "e.HD/0.ts"}));
}

TEST_F(StoreTest, ATaskThatStartsBeforeTheStoreIsLoadedLosesNothing) {
  const ResourcePin early(kKey);
  std::optional<ResourcePin> idle("idle.hls");
  for (const char* name : {"v.hls/.m3u8", "idle.hls/.m3u8", "left.hls/.m3u8"}) test::WriteText(Path(name), "#EXTM3U");
  // Both calls are refused, but their values must not be lost: after the load the key is offline
  // and has three clips.
  EXPECT_EQ(CreateResource(kKey, kTypeOffline), kNotLoaded);
  EXPECT_EQ(SetResourceClipCnt(kKey, 3), kNotLoaded);

  LoadVFS(m_strRoot, 0, [](const std::string&, int32_t) {});
  // Nothing pins left.hls, so the load itself clears it away.
  EXPECT_TRUE(test::WaitUntil([&] { return !zrp2p::PathExists(Path("left.hls")); }));
  ClearDownTo(0);
  Restart();
  EXPECT_EQ(Files(), (Names{"v.hls/.m3u8", "v.hls/.property", "idle.hls/.m3u8"}));
  EXPECT_EQ(TypeOf(kKey), kTypeOffline);
  Sizes sizes;
  GetResourceBitmap(kKey, sizes);
  EXPECT_EQ(sizes, Sizes(3));

  // Only the pin protected idle.hls, so now the eviction takes it.
  idle.reset();
  ClearDownTo(0);
  EXPECT_EQ(Keys(), Names{kKey});
}

TEST_F(StoreTest, ASaveBeforeTheClipCountLastsAndAnotherCountDeletesEveryClip) {
  test::WriteText(Path("v.hls/.m3u8"), "#EXTM3U");
  Restart();
  // The clip is saved while no count is set. The first count, and the same one again after a
  // restart, must leave it in place.
  ASSERT_TRUE(Save(kKey, 1, kTypeOffline));
  EXPECT_EQ(SetResourceClipCnt(kKey, 10), kOk);
  Restart();
  EXPECT_EQ(TypeOf(kKey), kTypeOffline);
  EXPECT_EQ(SetResourceClipCnt(kKey, 10), kOk);
  EXPECT_EQ(Listed(kKey), Clips{1});

  // This handle is still open when the count goes from 10 to 11. The change has to close it too,
  // or a late write would put a clip of the former cut among the new ones.
  const FileHandle ofTheOldCut = OpenFile(kKey, 2, 40002, kTypeOffline, Access::Replace);
  EXPECT_EQ(SetResourceClipCnt(kKey, 11), kOk);
  size_t written = 0;
  EXPECT_EQ(WriteFile(ofTheOldCut, Clip(2), written), kFileNotOpen);
  EXPECT_EQ(SizeOf(kTypeAny), 0);
  EXPECT_EQ(Files(), (Names{"v.hls/.m3u8", "v.hls/.property"}));
}

TEST_F(StoreTest, AnOpenClipStaysUntilItsLastHandleGoesOrTheStoreIsUnloaded) {
  Restart();
  ASSERT_TRUE(Save(kKey, 0) && Save(kKey, 1));
  FileHandle first = OpenFile(kKey, 0, 40000, kTypeCache, Access::Read);
  FileHandle second = OpenFile(kKey, 0, 40000, kTypeCache, Access::Read);
  EXPECT_EQ(CloseFile(first), kOk);
  EXPECT_EQ(DeleteClipCache(kKey, 0), kInUse);
  EXPECT_FALSE(Save(kKey, 0));
  Bytes piece(1024);
  size_t count = 0;
  // Clip 0 has 40000 bytes, so a read at 39990 succeeds with the last 10, although there is room
  // for 1024.
  EXPECT_EQ(ReadFile(second, 39990, piece, count), kOk);
  EXPECT_TRUE(std::ranges::equal(ByteSpan(piece).first(count), ByteSpan(Clip(0)).last(10)));

  // The assignment gives up the last handle on clip 0, which is why the deletion now succeeds.
  second = OpenFile(kKey, 1, 40001, kTypeCache, Access::Read);
  EXPECT_EQ(DeleteClipCache(kKey, 0), kOk);
  const FileHandle writer = OpenFile(kKey, 2, 40002, kTypeCache, Access::Replace);
  Restart();
  EXPECT_EQ(ReadFile(second, 0, piece, count), kFileNotOpen);
  EXPECT_EQ(WriteFile(writer, Clip(2), count), kFileNotOpen);
  // Clip 2 was still being written at the restart and leaves nothing behind, whereas the finished
  // clip 1 stays.
  EXPECT_EQ(Files(), (Names{"v.hls/.property", "v.hls/v.hls_0_29/1.ts"}));
}

TEST_F(StoreTest, EvictsTheLeastRecentlyUsedCachedClipsAndNoOfflineOne) {
  test::TestClock clock;
  Restart();
  ASSERT_TRUE(Create("both.hls", kTypeCache | kTypeOffline, 1) && Save("both.hls", 0));
  ASSERT_TRUE(Create(kKey, kTypeCache, 5));
  for (const int32_t clipNo : {0, 1, 2, 3}) ASSERT_TRUE(Save(kKey, clipNo));
  // Clip 3 is read after the clock has moved on, so it is the most recently used and the last to
  // go.
  clock.Advance(1000);
  ASSERT_TRUE(Serves(kKey, 3));
  // Clip n has 40000 + n bytes, so clips 0 to 3 make 160006. The clip of both.hls has both types
  // but counts as offline only.
  EXPECT_EQ(SizeOf(kTypeCache), 160006);
  EXPECT_EQ(SizeOf(kTypeOffline), 40000);
  EXPECT_EQ(SizeOf(kTypeAny), 200006);

  // Of the three older ones the largest is tried first; it cannot go, so the next does.
  {
    const test::FileFault locked(Operation::RemoveFile, "2.ts", EACCES);
    ClearDownTo(120005);
  }
  // Clip 2 is locked, so clip 1 goes: 160006 - 40001 = 120005, which just meets the limit and
  // spares clip 0.
  EXPECT_EQ(Listed(kKey), (Clips{0, 2, 3}));
  ClearDownTo(0);
  EXPECT_EQ(Files(), (Names{"both.hls/.property", "both.hls/both.hls_0_29/0.ts"}));

  EXPECT_EQ(SetResourceType("both.hls", kTypeCache, TypeMode::Replace), kOk);
  Restart();
  ClearDownTo(0);
  EXPECT_EQ(Keys(), Names{});
  EXPECT_TRUE(std::filesystem::is_empty(m_strRoot));

  // A download's clip in a resource of the cache's: the type that it is given lasts across a restart.
  ASSERT_TRUE(Create(kKey, kTypeCache, 1) && Save(kKey, 0, kTypeOffline));
  EXPECT_EQ(SetResourceType(kKey, kTypeCache, TypeMode::Replace), kOk);
  Restart();
  ClearDownTo(0);
  EXPECT_EQ(Keys(), Names{});
}

TEST_F(StoreTest, AVideoThatBecomesADownloadDuringAnEvictionIsSpared) {
  const test::TestClock clock;
  Restart();
  // Clip 1 is a byte larger than clip 0, so larger.hls is tried first, and its removal is the
  // moment at which kKey becomes a download.
  ASSERT_TRUE(Save("larger.hls", 1));
  ASSERT_TRUE(Save(kKey, 0));
  const test::FileFault meanwhile([](Operation operation, const std::string& path) {
    if (operation == Operation::RemoveFile && path.ends_with("1.ts")) {
      // The join holds up the removal until the other thread is done. An eviction that kept a lock
      // which CreateResource needs would hang here.
      std::thread([] { CreateResource(kKey, kTypeOffline); }).join();
    }
    return 0;
  });
  ClearDownTo(0);
  EXPECT_EQ(Keys(), Names{kKey});
  EXPECT_EQ(Listed(kKey), Clips{0});
}

TEST_F(StoreTest, ThreadsSaveReadEvictAndUnloadAtOnce) {
  constexpr int32_t kClips = 20;
  Restart();
  const ResourcePin download(kKey);
  ASSERT_TRUE(Create(kKey, kTypeOffline, kClips));
  zrp2p::GlobalInfo::DiskCacheBudget.Set(0);

  std::vector<std::jthread> others;
  const auto repeat = [&](std::function<void(int32_t)> work) {
    // The thread keeps its own copy of the work, since the parameter is gone once repeat returns.
    others.emplace_back([work](std::stop_token stop) {
      for (int32_t i = 0; !stop.stop_requested(); i = (i + 1) % kClips) work(i);
    });
  };
  repeat([](int32_t) { ClearVFSDisk(); });
  repeat([](int32_t i) { Serves(kKey, i), Serves("cached.hls", i % 2); });
  repeat([](int32_t i) { Save("cached.hls", i % 2), DeleteClipCache("cached.hls", 1); });

  for (int32_t clipNo = 0; clipNo < kClips; ++clipNo) {
    EXPECT_TRUE(Save(kKey, clipNo, kTypeOffline));
    // An empty resource is deleted all the time, but never under the feet of a task.
    const ResourcePin pin("task.hls");
    EXPECT_TRUE(Create("task.hls", kTypeCache, 1));
    EXPECT_TRUE(zrp2p::PathExists(Path("task.hls/.property")));
    if (clipNo % 5 == 4) Restart();
  }
  // Destroying each jthread asks it to stop and joins it, so nothing evicts while the clips are
  // counted.
  others.clear();
  EXPECT_EQ(std::ssize(Listed(kKey)), kClips);
}

}  // namespace
}  // namespace VFS
