// What takes the system's own calls to set up or to see.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <semaphore.h>

#include <filesystem>

#include "platform/system.h"
#include "support/support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(PlatformPosix, ALinkIsListedAndRemovedWithoutItsTarget) {
  const test::TempDir dir, target;
  test::WriteText(target.Path("file"), "kept");
  fs::create_directory_symlink(target.Path(), dir.Path("link"));

  std::vector<DirEntry> entries;
  ASSERT_EQ(ListDir(dir.Path(), entries), 0);
  EXPECT_TRUE(entries.at(0).isLink && !entries[0].isDirectory);
  EXPECT_EQ(RemoveFile(dir.Path("link")), 0);
  EXPECT_EQ(test::ReadText(target.Path("file")), "kept");
}

TEST(PlatformPosix, APrivateFileIsClosedToOthers) {
  const test::TempDir dir;
  ASSERT_EQ(WriteFileAtomically(dir.Path("file"), AsBytes("secret"), OpenMode::ReplacePrivate), 0);
  EXPECT_EQ(fs::status(dir.Path("file")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(PlatformPosix, AnEventIsSeenOnceItExistsAndIsSignalled) {
  const std::string name = "/hlsmesh-test-" + std::to_string(ProcessId());
  NamedEvent event(name.substr(1));
  EXPECT_FALSE(event.IsSignalled());
  const std::unique_ptr<sem_t, int (*)(sem_t*)> semaphore(sem_open(name.c_str(), O_CREAT, 0600, 0), sem_close);
  ASSERT_TRUE(semaphore);
  EXPECT_FALSE(event.IsSignalled());
  sem_post(semaphore.get());
  EXPECT_TRUE(event.IsSignalled());
  sem_unlink(name.c_str());
}

}  // namespace
}  // namespace platform
