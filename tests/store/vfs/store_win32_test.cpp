// What needs file names that ignore case.

#include "store_fixture.h"

namespace VFS {
namespace {

// Its folder is that of kKey.
constexpr const char* kOther = "V.hls";

void ExpectOtherRefused() {
  EXPECT_EQ(CreateResource(kOther, kTypeCache), kInvalidArgument);
  EXPECT_EQ(SetResourceClipCnt(kOther, 1), kInvalidArgument);
  EXPECT_EQ(DeleteClipCache(kOther, 0), kInvalidArgument);
  EXPECT_FALSE(OpenFile(kOther, 0, 40000, kTypeCache, Access::Replace));
  EXPECT_FALSE(GetResourceDir(GetRoot(), kOther));
  EXPECT_FALSE(GetClipDir(GetRoot(), kOther, 0));
}

TEST_F(StoreTest, AKeyThatDiffersFromAStoredOneInCaseAloneIsRefusedUntilThatOneIsGone) {
  Restart();
  ASSERT_TRUE(Create(kKey, kTypeOffline, 2) && Save(kKey, 0));
  ExpectOtherRefused();
  {
    const test::FileFault locked(Operation::Open, JoinPath(Path(kKey), ".property"), EACCES);
    Restart();
    ExpectOtherRefused();
  }
  // An entry that an older run left beside the folder, and that names it too.
  test::WriteText(Path("V.hls.tmp"), "x");
  Restart();
  EXPECT_EQ(Keys(), Names{kKey});
  ExpectOtherRefused();
  ClearDownTo(0);
  Restart();
  EXPECT_EQ(TypeOf(kKey), kTypeOffline);
  EXPECT_EQ(Listed(kKey), Clips{0});

  platform::RemoveFile(Path("V.hls.tmp"));
  EXPECT_EQ(SetResourceType(kKey, kTypeCache, TypeMode::Replace), kOk);
  ClearDownTo(0);
  ASSERT_TRUE(Save(kOther, 0));
  EXPECT_EQ(Keys(), Names{kOther});
  EXPECT_EQ(Files(), (Names{"V.hls/.property", "V.hls/V.hls_0_29/0.ts"}));
}

// A task may save its playlist before the store has loaded.
TEST_F(StoreTest, BeforeTheLoadAFolderOnTheDiskKeepsAKeyThatDiffersInCaseAloneOut) {
  Restart();
  ASSERT_TRUE(Create(kKey, kTypeOffline, 1) && Save(kKey, 0));
  UnloadVFS();
  EXPECT_FALSE(GetResourceDir(m_strRoot, kOther));
  EXPECT_FALSE(GetClipDir(m_strRoot, kOther, 0));
  EXPECT_EQ(GetResourceDir(m_strRoot, kKey), Path(kKey));
  EXPECT_EQ(GetResourceDir(m_strRoot, "w.hls"), Path("w.hls"));
}

}  // namespace
}  // namespace VFS
