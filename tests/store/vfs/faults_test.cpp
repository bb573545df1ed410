// What the store holds after kills, failing disks and damage.

#include <atomic>
#include <fstream>

#include "store/vfs/loader.h"
#include "store/vfs/property_file.h"
#include "store_fixture.h"
#include "wire/zel_stream.h"

namespace VFS {
namespace {

class FaultTest : public StoreTest {
 protected:
  // Replaces one clip and saves a new one, once for every file operation on the way. That operation fails, and a write
  // leaves rubbish; with `killed` no later one reaches the disk either.
  void FailAtEveryPoint(bool killed) {
    // The sweep ends with the first round whose two saves finish before operation `point` comes
    // up. If they took 12 operations, rounds 0 to 11 would each break one of them and round 12
    // would let both through.
    bool reached = true;
    for (int point = 0; reached; ++point) {
      SCOPED_TRACE(point);
      const std::string key = "v" + std::to_string(point) + ".hls";
      // Clip 0 counts as saved from the start, since it was stored before the fault. A failed
      // replacement must leave the earlier copy readable.
      Clips saved = {0};
      // With 31 clips the last is number 30, which belongs in a second clip folder, so the sweep
      // also covers the making of that folder.
      ASSERT_TRUE(Create(key, kTypeOffline, 31) && Save(key, 0));
      {
        int done = 0;
        const test::FileFault fault([&](Operation operation, const std::string& path) {
          const int now = done++;
          if (now == point && operation == Operation::Write) std::ofstream(path, std::ios::app) << "torn";
          return now == point || (killed && now > point) ? ENOSPC : 0;
        });
        for (const int32_t clipNo : {0, 30}) {
          if (Save(key, clipNo)) saved.insert(clipNo);
        }
        // Taken before the unload, so that operations done while closing don't prolong the sweep.
        reached = done > point;
        // Unloading with the fault still in force keeps the store from finishing its work on the
        // way out, as a real kill would.
        if (killed) UnloadVFS();
      }
      // Checked before the restart, because a fresh load might tidy up and hide what a failed save
      // left behind.
      if (!killed) ExpectNothingLeftOfFailedSaves(key, saved);

      Restart();
      EXPECT_EQ(TypeOf(key), kTypeOffline);
      EXPECT_EQ(Listed(key), saved);
      EXPECT_TRUE(Save(key, 30) && Serves(key, 30));
      // The root has to be empty before the next round, as the count of leftovers takes in the
      // files of all resources.
      SetResourceType(key, kTypeCache, TypeMode::Replace);
      ClearDownTo(0);
      ASSERT_EQ(Files(), Names{});
    }
  }

  void ExpectNothingLeftOfFailedSaves(const std::string& key, const Clips& saved) {
    EXPECT_EQ(Listed(key), saved);
    const Names files = Files();
    const auto takesRoom = [](const std::string& name) { return name.ends_with(".ts") || name.ends_with(".tmp"); };
    // With clips 0 and 30 saved, exactly two such files may exist. A leftover temporary file or an
    // unrecorded clip would make it three.
    EXPECT_EQ(std::ranges::count_if(files, takesRoom), std::ssize(saved));
  }
};

TEST_F(FaultTest, AKilledWriterKeepsExactlyTheSavesThatSucceeded) {
  Restart();
  FailAtEveryPoint(true);
}

TEST_F(FaultTest, AFullDiskKeepsExactlyTheSavesThatSucceeded) {
  Restart();
  FailAtEveryPoint(false);
}

TEST_F(FaultTest, ADamagedOrMissingClipIsNeitherServedNorTouchedByARead) {
  Restart();
  ASSERT_TRUE(Create(kKey, kTypeOffline, 6));
  for (int32_t clipNo = 0; clipNo < 4; ++clipNo) ASSERT_TRUE(Save(kKey, clipNo));
  Restart();
  test::WriteText(Path("v.hls/v.hls_0_29/1.ts"), "short");
  // This file has 40009 bytes while the record of clip 2 says 40002.
  test::WriteFile(Path("v.hls/v.hls_0_29/2.ts"), Clip(9));
  platform::RemoveFile(Path("v.hls/v.hls_0_29/3.ts"));
  test::WriteFile(Path("v.hls/v.hls_0_29/4.ts"), Bytes(40004));  // no save vouches for it
  {
    // Returning 0 lets the operation go ahead, so a read that writes or deletes fails the test
    // without being stopped.
    const test::FileFault readOnly([](Operation operation, const std::string& path) {
      EXPECT_TRUE(operation == Operation::Open || operation == Operation::Read) << path;
      return 0;
    });
    const Names before = Files();
    EXPECT_EQ(Listed(kKey), Clips{0});
    for (int32_t clipNo = 1; clipNo < 40; ++clipNo) EXPECT_FALSE(Serves(kKey, clipNo)) << clipNo;
    // A size that differs from the record is refused: 39999 against 40000 here, and below 40009,
    // which matches the swapped file but not the record.
    EXPECT_FALSE(OpenFile(kKey, 0, 39999, kTypeCache, Access::Read));
    EXPECT_FALSE(OpenFile(kKey, 2, 40009, kTypeCache, Access::Read));
    EXPECT_FALSE(Serves("other.hls", 0));
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Keys(), Names{kKey});
  }
  for (int32_t clipNo = 1; clipNo < 5; ++clipNo) EXPECT_TRUE(Save(kKey, clipNo));
  EXPECT_EQ(Listed(kKey), (Clips{0, 1, 2, 3, 4}));
}

TEST_F(FaultTest, ATypeThatCouldNotBeSavedIsReportedAndSavedLater) {
  Restart();
  ASSERT_TRUE(Create(kKey, kTypeCache, 1));
  {
    const test::FileFault full(Operation::Write, ".property", ENOSPC);
    EXPECT_EQ(CreateResource(kKey, kTypeOffline), kPropertyNotSaved);
    // The repeated call adds no new type, yet it must still report that the property file is
    // behind.
    EXPECT_EQ(CreateResource(kKey, kTypeOffline), kPropertyNotSaved);
  }
  // No call is made between the end of the fault and this restart, so the pending type has to
  // reach the disk by the time the store is unloaded.
  Restart();
  EXPECT_EQ(TypeOf(kKey), kTypeCache | kTypeOffline);
}

TEST_F(FaultTest, APropertyFileThatCannotBeReadForAWhileIsKeptAndADamagedOneIsDeleted) {
  Restart();
  ASSERT_TRUE(Create(kKey, kTypeOffline, 2) && Save(kKey, 0));
  UnloadVFS();
  test::WriteText(Path("damaged.hls/.property"), "\x10\x05\x2D");
  test::WriteText(Path("damaged.hls/gvm/0.ts.gvm"), "x");

  // Atomic because the store may open files on another thread while the test changes it.
  std::atomic<bool> locked = true;
  const test::FileFault fault([&](Operation operation, const std::string& path) {
    return locked && operation == Operation::Open && path.find(kKey) != std::string::npos ? EACCES : 0;
  });
  LoadVFS(m_strRoot, 0, [](const std::string&, int32_t) {});
  EXPECT_TRUE(test::WaitUntil([&] { return !zrp2p::PathExists(Path("damaged.hls")); }));
  // The resource exists but is unread, so the read error comes back instead of a new resource
  // being made over it. Saving and clearing must leave it alone too, or clip 0 would be missing
  // below.
  EXPECT_EQ(CreateResource(kKey, kTypeCache), EACCES);
  EXPECT_FALSE(Save(kKey, 1));
  ClearDownTo(0);

  locked = false;
  EXPECT_TRUE(test::WaitUntil([] { return HasResource(kKey); }));
  EXPECT_EQ(Listed(kKey), Clips{0});
  // TearDown would unload only after `fault` and `locked` have gone out of scope.
  UnloadVFS();
}

TEST_F(FaultTest, AClipThatANewCountCannotDeleteKeepsItsRecordAndTheOldCount) {
  const ResourcePin task(kKey);  // or the resource would go when it holds nothing
  Restart();
  ASSERT_TRUE(Create(kKey, kTypeCache, 3));
  for (const int32_t clipNo : {0, 1, 2}) ASSERT_TRUE(Save(kKey, clipNo));
  {
    const test::FileFault held(Operation::RemoveFile, "1.ts", EACCES);
    // A new count discards the clips held so far. Clips 0 and 2 go, clip 1 cannot, so the count
    // stays 3 and clip 3 is still out of range.
    EXPECT_EQ(SetResourceClipCnt(kKey, 4), EACCES);
    EXPECT_FALSE(Save(kKey, 3));
    ClearDownTo(0);
  }
  Restart();
  Sizes sizes;
  GetResourceBitmap(kKey, sizes);
  EXPECT_EQ(sizes, (Sizes{0, 40001, 0}));
  ClearDownTo(0);
  EXPECT_EQ(Files(), Names{"v.hls/.property"});

  EXPECT_EQ(SetResourceClipCnt(kKey, 4), kOk);
  EXPECT_TRUE(Save(kKey, 3));
  GetResourceBitmap(kKey, sizes);
  EXPECT_EQ(sizes, (Sizes{0, 0, 0, 40003}));
}

TEST_F(FaultTest, APropertyFileThatCannotBeReadIsTriedLessAndLessOftenUntilItLoads) {
  test::TestClock clock;
  test::WriteText(Path("v.hls/.property/x"), "x");  // a folder where the file belongs
  int second = 0;
  std::vector<int> attempts;
  const test::FileFault watch([&](Operation operation, const std::string& path) {
    if (operation == Operation::Open && path.ends_with(".property")) attempts.push_back(second);
    return 0;
  });
  Restart();
  // Moves on a second at a time up to `last`, and retries at each.
  const auto retryUntil = [&](int last) {
    while (second < last) {
      ++second;
      clock.Advance(1000);
      Loader::GetInstance().GetDefault()->RetryUnreadResources();
    }
  };
  retryUntil(250);
  // The first attempt is the load itself. The gaps then double from 1 to 32 seconds and stay at
  // 60, although a retry is asked for at each second.
  EXPECT_EQ(attempts, (std::vector<int>{0, 1, 3, 7, 15, 31, 63, 123, 183, 243}));

  std::filesystem::remove_all(Path("v.hls/.property"));
  test::WriteFile(Path("v.hls/.property"), kor::Encode(PropertyData{.type = kTypeOffline, .clips = {{}}}));
  retryUntil(302);
  // The file has been sound since second 250, but the next attempt is due at 243 + 60 = 303. After
  // it succeeds no more follow, so 303 is still the last at second 400.
  EXPECT_EQ(TypeOf(kKey), std::nullopt);
  retryUntil(400);
  EXPECT_EQ(attempts.back(), 303);
  EXPECT_EQ(TypeOf(kKey), kTypeOffline);
}

}  // namespace
}  // namespace VFS
