// Keys, paths, and the bytes of the store's files.

#include "store/vfs/hash_table.h"
#include "store/vfs/info_file.h"
#include "store/vfs/loader.h"
#include "store/vfs/property_file.h"
#include "store_fixture.h"
#include "wire/zel_stream.h"

namespace VFS {
namespace {

using test::Hex;

// The state of a clip of 100000 bytes (186A0) with nothing stored: three blocks of 32768 (8000)
// and a last one of 1696 (6A0).
const char* const kNewState =
    "'CInfoFileTag' 00000000 00000001 00000000 00000000000186A0 0000000000000000 00000004 00008000 000006A0 00000001 "
    "00";
// The same clip after its first 65536 bytes (10000). C0 has its two highest bits set, for blocks 0
// and 1.
const char* const kStateOfTwoBlocks =
    "'CInfoFileTag' 00000000 00000001 00000000 00000000000186A0 0000000000010000 00000004 00008000 000006A0 00000001 "
    "C0";

TEST(HashTableTest, KeepsValuesAndOrderWhileItGrows) {
  // 177572 is 5381 * 33 - 1, so the byte FF counts as -1. Taken as 255 it would give 177828, and
  // the result would depend on whether plain char is signed.
  static_assert(HashKey("\xFF") == 177572);
  HashTable<int> table;
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(table.Insert(std::to_string(i), i).first);
    // Six elements fit in 8 buckets, and the seventh makes the table grow to 32.
    if (i == 5 || i == 6) {
      EXPECT_EQ(table.BucketCount(), i == 5 ? 8u : 32u);
    }
  }
  // Inserting a key that is present keeps the old value and hands back that element.
  EXPECT_EQ(*table.Insert("7", -1).second, 7);
  // The length is part of the key, so a trailing zero byte makes it a different one.
  EXPECT_EQ(table.Find(std::string("7\0", 2)), nullptr);
  for (int i = 0; i < 100; i += 2) EXPECT_EQ(table.Take(std::to_string(i)), i);
  EXPECT_FALSE(table.Take("0"));

  // Iteration runs from the newest element to the oldest: 99, 97 and so on down to 1. Ending at 1
  // shows that all 50 odd keys were visited and none of the removed ones.
  int expected = 101;
  for (const auto& element : table) EXPECT_EQ(*table.Find(element.key), expected -= 2);
  EXPECT_EQ(expected, 1);

  // These two have one hash.
  table.Insert("aA", 1);
  table.Insert("b ", 2);
  // Both hash to the same value, as 97 * 33 + 65 and 98 * 33 + 32 are each 3266. Taking one must
  // leave the other within reach.
  EXPECT_EQ(table.Take("aA"), 1);
  EXPECT_EQ(table.Take("b "), 2);
}

TEST(BlockLayoutTest, FollowsTheLadder) {
  // Each row gives file size, block count, block size and the length of the last block. The sizes
  // sit at the edges of the ladder: 2097152 fills 64 blocks of 32768, while one byte more needs 32
  // blocks of 65536 and a last block of 1.
  for (const BlockLayout& layout : {BlockLayout{1, 1, 32768, 1},
                                    {2097152, 64, 32768, 32768},
                                    {2097153, 33, 65536, 1},
                                    {20971521, 161, 131072, 1},
                                    {209715201, 401, 524288, 1},
                                    {524288001, 501, 1048576, 1},
                                    {1073741825, 257, 4194304, 1}}) {
    EXPECT_EQ(calcBlockInfoByFormat(layout.fileSize), layout) << layout.fileSize;
  }
  EXPECT_FALSE(calcBlockInfoByFormat(0));
  EXPECT_FALSE(calcBlockInfoByFormat(INT64_MAX));
}

TEST(InfoFileTest, RefusesAHeaderThatDisagreesWithItselfOrItsLength) {
  const Bytes sound = Hex(kStateOfTwoBlocks);
  for (size_t at = 0; at < sound.size(); ++at) {
    Bytes changed = sound;
    changed[at] ^= 1;
    // Changes to the first 24 bytes are accepted; after them one flipped bit is enough for a
    // refusal. In the last byte C0 becomes C1, which marks a block beyond the four that exist.
    EXPECT_EQ(CInfoFile::Decode(changed).has_value(), at < 24) << at;
    EXPECT_FALSE(CInfoFile::Decode(ByteSpan(sound).first(at))) << at;
  }
  EXPECT_FALSE(CInfoFile::Decode(Hex(std::string(kStateOfTwoBlocks) + "00")));
}

TEST(InfoFileTest, CountsEachBlockOnceWithItsOwnLength) {
  CInfoFile state = CInfoFile::Decode(Hex(kStateOfTwoBlocks)).value();
  // The result tells whether the block was set before the call. Setting block 3 twice adds its
  // 1696 bytes once, and clearing block 0 takes off 32768: 65536 + 1696 - 32768.
  EXPECT_FALSE(state.cinfo_file_set(3, true));
  EXPECT_TRUE(state.cinfo_file_set(3, true));
  EXPECT_TRUE(state.cinfo_file_set(0, false));
  EXPECT_EQ(state.DownloadedSize(), 32768 + 1696);
}

TEST_F(StoreTest, ARefusedKeyTouchesNoFile) {
  // These come close to the refused names but are allowed: a device name counts when it is the
  // whole part before the first dot, not a mere beginning.
  for (const char* key : {"a.b.hls", "console.hls", "com10.hls", "com.hls", "..hls", "a b", "\xE4\xB8\xAD.hls"}) {
    EXPECT_TRUE(IsValidKey(key)) << key;
  }
  EXPECT_TRUE(IsValidKey(std::string(63, 'k')));
  EXPECT_EQ(GetClipDir("r", "abc", 29), "r/abc/abc_0_29");
  EXPECT_EQ(GetClipDir("r", "abc", 30), "r/abc/abc_30_59");
  EXPECT_FALSE(GetResourceDir("", "abc"));

  Restart();
  // Installed after the restart, since loading has to touch files. From here on a single file
  // operation fails the test.
  const test::FileFault watch([](Operation, const std::string& path) {
    ADD_FAILURE() << path;
    return EACCES;
  });
  // Names that could leave the root or that Windows treats specially: separators, drives, trailing
  // dots and spaces, and device names in either case, with or without an extension. The explicit
  // length 3 keeps the zero byte, without which the key would be a plain "a". The last is one
  // longer than the 63 characters allowed.
  const std::string refused[] = {"",
                                 ".",
                                 "..",
                                 "../x.hls",
                                 "..\\x.hls",
                                 "c:x.hls",
                                 "a\n.hls",
                                 "a.hls.",
                                 "a.hls ",
                                 "nul",
                                 "CON.hls",
                                 "aux .hls",
                                 "Com1.a.hls",
                                 "LPT\xB9.hls",
                                 std::string("a\0b", 3),
                                 std::string(64, 'k')};
  for (const std::string& key : refused) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(GetResourceDir("r", key));
    EXPECT_FALSE(GetClipDir("r", key, 0));
    EXPECT_EQ(CreateResource(key, kTypeCache), kInvalidArgument);
    EXPECT_EQ(SetResourceClipCnt(key, 1), kInvalidArgument);
    EXPECT_EQ(DeleteClipCache(key, 0), kInvalidArgument);
    EXPECT_FALSE(OpenFile(key, 0, 1, kTypeCache, Access::Replace));
  }
}

TEST_F(StoreTest, ThePropertyFileHasItsLayout) {
  // Holds the time still, so that the time encoded below equals the one the save records.
  const test::TestClock clock;
  kor::ZelOutputStream time;
  time.writeInt64(UnixTime(), 4);
  Bytes literal =
      Hex("1005 2D000005 'v.hls' 3003 4002 590002"
          "0A 1D000C 2C 3C 4C 5C 6C 7C 0B"
          "0A 1D000004 '1.ts' 2C 3002");
  // The time is encoded at run time because its bytes aren't fixed. 9C41 is 40001, the size of
  // clip 1.
  for (const Bytes& part : {time.take(), Hex("52 00009C41 62 00009C41 72 00009C41 0B")}) {
    std::ranges::copy(part, std::back_inserter(literal));
  }

  Restart();
  ASSERT_TRUE(Create(kKey, kTypeOffline, 2));
  ASSERT_TRUE(Save(kKey, 1, kTypeOffline));
  // Compared while the store is still loaded, so the save itself must have written the record.
  EXPECT_EQ(test::ReadFile(Path("v.hls/.property")), literal);
  EXPECT_EQ(test::ReadFile(Path("v.hls/v.hls_0_29/1.ts")), Clip(1));
  Restart();
  EXPECT_EQ(TypeOf(kKey), kTypeOffline);
  EXPECT_EQ(Listed(kKey), Clips{1});
}

TEST_F(StoreTest, TheLargestPropertyFileIsReadBack) {
  PropertyData data{.type = kTypeOffline};
  // The long name and large numbers make each record take much room, so a limit on the size of the
  // file that was set too low would show up here.
  const ClipRecord longest{
      ToBytes(AsBytes("99999.ts")), 0, kTypeAny, INT64_MAX, kMaxClipSize, kMaxClipSize, kMaxClipSize};
  data.clips.assign(kMaxClipCount, longest);
  test::WriteFile(Path("v.hls/.property"), kor::Encode(data));
  Restart();
  int64_t size = 0;
  EXPECT_EQ(GetVFSResourceSize(kKey, size), kOk);
  EXPECT_EQ(size, kMaxClipCount * kMaxClipSize);
  EXPECT_EQ(SetResourceClipCnt(kKey, kMaxClipCount + 1), kInvalidArgument);
}

TEST_F(StoreTest, AnIncompleteClipServesOnlyItsBlocksAndOutlivesARestart) {
  const Bytes data = test::RandomBytes(100000, 1);
  const std::string state = Path("v.hls/v.hls_0_29/0.ts.cfg");
  const auto open = [&](Access access) { return OpenFile(kKey, 0, std::ssize(data), kTypeCache, access); };
  const auto completeness = [] {
    // Starts as true, so a call that fails to set it cannot pass for an incomplete clip.
    bool complete = true;
    const Result result = Loader::GetInstance().GetDefault()->IsClipComplete(kKey, 0, complete);
    return std::pair(result, complete);
  };
  size_t count = 0;
  Restart();
  {
    const FileHandle file = open(Access::Replace);
    // 40000 bytes end inside the second block and short of the end of the clip. The write is
    // refused whole, so not even block 0 is marked.
    EXPECT_EQ(WriteFile(file, ByteSpan(data).first(40000), count), kInvalidArgument);
    EXPECT_EQ(test::ReadFile(state), Hex(kNewState));
    EXPECT_EQ(WriteFile(file, ByteSpan(data).first(65536), count), kOk);
    EXPECT_EQ(test::ReadFile(state), Hex(kStateOfTwoBlocks));
  }

  Restart();
  EXPECT_EQ(Listed(kKey), Clips{});
  EXPECT_EQ(completeness(), std::pair(kOk, false));
  Bytes block(32768);
  // A read has to start on a block edge, and the block there has to be stored: 1 is no edge, 65536
  // starts the missing block 2, and 32768 starts block 1.
  EXPECT_EQ(ReadFile(open(Access::Read), 1, block, count), kInvalidArgument);
  EXPECT_EQ(ReadFile(open(Access::Read), 65536, block, count), kBlockMissing);
  EXPECT_EQ(ReadFile(open(Access::Read), 32768, block, count), kOk);
  EXPECT_TRUE(std::ranges::equal(block, ByteSpan(data).subspan(32768, 32768)));

  test::WriteText(state, std::string(200, 'x'));
  EXPECT_FALSE(open(Access::Read));
  EXPECT_EQ(completeness(), std::pair(kStateNotOpened, false));
  // Replacing starts over despite the unreadable state. Once all the blocks are in, the state file
  // is gone, as the list of files shows.
  EXPECT_EQ(WriteFile(open(Access::Replace), data, count), kOk);
  EXPECT_EQ(completeness(), std::pair(kOk, true));
  EXPECT_EQ(Files(), (Names{"v.hls/.property", "v.hls/v.hls_0_29/0.ts"}));
}

}  // namespace
}  // namespace VFS
