// What needs a second process or a symbolic link.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store_fixture.h"

namespace VFS {
namespace {

// Kills a process amid its saves and checks that the next load lists each clip it had reported,
// then that eviction removes a link but not its target. The child sends clip numbers through a
// pipe, and the parent gathers them in one set over twenty rounds, so later rounds recheck earlier
// clips.
TEST_F(StoreTest, TheNextProcessFindsEverySaveOfOneThatWasKilled) {
  constexpr int32_t kClips = 200;
  Clips saved;
  for (int32_t round = 0; round < 20; ++round) {
    int reports[2];
    ASSERT_EQ(pipe(reports), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      close(reports[0]);
      LoadVFS(m_strRoot, 0);
      Create(kKey, kTypeOffline, kClips);
      // It starts with clips that an earlier round has saved.
      for (int32_t clipNo = round; clipNo < kClips && Save(kKey, clipNo); ++clipNo) {
        if (write(reports[1], &clipNo, sizeof clipNo) < 0) break;
      }
      _exit(0);
    }
    // While the parent kept its own copy of the write end, read would never see the end of the
    // pipe.
    close(reports[1]);
    for (int32_t clipNo = 0; read(reports[0], &clipNo, sizeof clipNo) > 0;) {
      saved.insert(clipNo);
      // In round 3 the child starts at clip 3 and is killed after it reports clip 4.
      if (clipNo != round + 1) continue;
      usleep(round * 25);  // moves the kill through the next save
      kill(writer, SIGKILL);
    }
    close(reports[0]);
    waitpid(writer, nullptr, 0);

    Restart();
    ASSERT_TRUE(saved.contains(round + 1));
    ASSERT_TRUE(std::ranges::includes(Listed(kKey), saved)) << round;
    UnloadVFS();
  }
}

TEST_F(StoreTest, DeletingAResourceFollowsNoLink) {
  const std::string outside = m_dir.Path("outside");
  test::WriteText(outside + "/keep", "x");
  test::WriteText(Path("v.hls/.m3u8"), "x");
  for (const char* link : {"v.hls/gvm", "linked.hls"}) std::filesystem::create_directory_symlink(outside, Path(link));
  Restart();
  EXPECT_EQ(Keys(), (Names{kKey, "linked.hls"}));
  ClearDownTo(0);
  EXPECT_TRUE(std::filesystem::is_empty(m_strRoot));
  EXPECT_TRUE(zrp2p::PathExists(outside + "/keep"));
}

}  // namespace
}  // namespace VFS
