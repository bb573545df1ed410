// What takes the system's own calls to set up or to see.

#include <gtest/gtest.h>
#include <malloc.h>
#include <windows.h>

#include <cerrno>
#include <mutex>

#include "platform/socket.h"
#include "platform/system.h"
#include "platform/win32/handle.h"
#include "support/support.h"

namespace platform {
namespace {

TEST(PlatformWin32, ASocketIsNotInherited) {
  Socket socket;
  ASSERT_TRUE(socket.Open(Socket::Kind::Udp).ok());
  DWORD flags = 0;
  ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket.Handle()), &flags));
  EXPECT_FALSE(flags & HANDLE_FLAG_INHERIT);
}

TEST(PlatformWin32, AFileInUseIsLeftAsItIs) {
  const test::TempDir dir;
  test::WriteText(dir.Path("file"), "old");
  File file;
  ASSERT_EQ(file.Open(dir.Path("file"), OpenMode::Read), 0);
  EXPECT_EQ(RemoveFile(dir.Path("file")), EACCES);
  EXPECT_EQ(WriteFileAtomically(dir.Path("file"), AsBytes("new")), EACCES);
  EXPECT_EQ(test::ReadText(dir.Path("file")), "old");
}

TEST(PlatformWin32, TheApplicationDataFolderIsTheRoamingOne) { EXPECT_EQ(FindAppDataDir(), std::getenv("APPDATA")); }

TEST(PlatformWin32, AnEventIsSeenOnceItExistsAndIsSignalled) {
  const std::string name = "hlsmesh-test-" + std::to_string(ProcessId());
  NamedEvent event(name);
  EXPECT_FALSE(event.IsSignalled());
  const Handle<> handle(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
  EXPECT_FALSE(event.IsSignalled());
  SetEvent(handle.get());
  EXPECT_TRUE(event.IsSignalled());
}

// Every task and every stored video has one.
TEST(PlatformWin32, ARecursiveMutexLeavesNothingBehind) {
  constexpr int kMutexes = 1000;
  const auto countBlocks = [] {
    int count = 0;
    for (_HEAPINFO block{}; _heapwalk(&block) == _HEAPOK;) count += block._useflag == _USEDENTRY;
    return count;
  };
  const int before = countBlocks();
  ASSERT_GT(before, 0);
  for (int i = 0; i < kMutexes; ++i) {
    std::recursive_mutex mutex;
    const std::lock_guard lock(mutex);
  }
  EXPECT_LT(countBlocks() - before, kMutexes / 2);
}

}  // namespace
}  // namespace platform
