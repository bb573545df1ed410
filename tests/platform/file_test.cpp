#include "platform/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "platform/clock.h"
#include "support/support.h"

namespace platform {
namespace {

class PlatformFile : public testing::Test {
 protected:
  test::TempDir m_dir;
  const std::string m_strPath = m_dir.Path("file");
};

TEST_F(PlatformFile, OnlyTheReplacingModesEmptyAFile) {
  const std::pair<OpenMode, const char*> cases[] = {
      {OpenMode::Read, "old"}, {OpenMode::ReadWrite, "Nld"}, {OpenMode::Replace, "N"}, {OpenMode::ReplacePrivate, "N"}};
  for (const auto& [mode, expected] : cases) {
    test::WriteText(m_strPath, "old");
    File file;
    ASSERT_EQ(file.Open(m_strPath, mode), 0);
    EXPECT_EQ(file.WriteAt(0, AsBytes("N")) == 0, mode != OpenMode::Read);
    // The log is read like this while its writer has it open.
    EXPECT_EQ(test::ReadText(m_strPath), expected);
  }
}

TEST_F(PlatformFile, TransfersAtOffsetsBeyond32BitsAndStopsAtTheEnd) {
  constexpr int64_t k4GiB = int64_t{1} << 32;
  File file;
  ASSERT_EQ(file.Open(m_strPath, OpenMode::ReadWrite), 0);
  ASSERT_EQ(file.WriteAt(3, AsBytes("de")), 0);
  ASSERT_EQ(file.WriteAt(0, AsBytes("a")), 0);
  EXPECT_EQ(file.WriteAt(-1, AsBytes("x")), EINVAL);

  const std::pair<int64_t, const char*> cases[] = {{0, "'a' 0000 'de'"}, {4, "'e'"}, {5, ""}, {k4GiB, ""}};
  for (const auto& [offset, expected] : cases) {
    Bytes buffer(8);
    size_t count = 99;
    ASSERT_EQ(file.ReadAt(offset, buffer, count), 0);
    buffer.resize(count);
    EXPECT_EQ(buffer, test::Hex(expected)) << offset;
  }

  FileStatus status;
  ASSERT_EQ(Stat(m_strPath, status), 0);
  EXPECT_FALSE(status.isDirectory);
  EXPECT_EQ(status.size, 5);
  EXPECT_NEAR(status.modifiedTime, UnixMs() / 1000, 300);
}

TEST_F(PlatformFile, FailuresAreErrnoValues) {
  const std::string missing = m_dir.Path("missing");
  File file;
  FileStatus status;
  std::vector<DirEntry> entries;
  EXPECT_EQ(file.Open(missing, OpenMode::Read), ENOENT);
  EXPECT_EQ(file.Open(missing + "/file", OpenMode::ReplacePrivate), ENOENT);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Stat(missing, status), ENOENT);
  EXPECT_EQ(ListDir(missing, entries), ENOENT);
  EXPECT_EQ(ListDir("", entries), ENOENT);
  EXPECT_EQ(Rename(missing, m_strPath), ENOENT);
  EXPECT_EQ(RemoveFile(missing), ENOENT);
  EXPECT_EQ(MakeDir(missing + "/folder"), ENOENT);

  test::WriteText(m_strPath, "12345");
  Bytes content;
  EXPECT_EQ(ReadWholeFile(m_strPath, 4, content), EFBIG);
  EXPECT_EQ(MakeDir(m_dir.Path()), EEXIST);
  EXPECT_EQ(RemoveDir(m_dir.Path()), ENOTEMPTY);
  EXPECT_EQ(RemoveFile(m_dir.Path()), EISDIR);
}

TEST_F(PlatformFile, ListsFilesAndFoldersThatStartWithADot) {
  test::WriteText(m_dir.Path(".m3u8"), "");
  ASSERT_EQ(MakeDir(m_dir.Path("folder")), 0);
  std::vector<DirEntry> entries;
  ASSERT_EQ(ListDir(m_dir.Path() + kPathSeparator, entries), 0);
  std::ranges::sort(entries, {}, &DirEntry::name);
  std::string listing;
  for (const DirEntry& entry : entries)
    listing += entry.name + (entry.isDirectory ? "/" : "") + (entry.isLink ? "@" : " ");
  EXPECT_EQ(listing, ".m3u8 folder/ ");

  ASSERT_EQ(ListDir(m_dir.Path("folder"), entries), 0);
  EXPECT_TRUE(entries.empty());
}

TEST_F(PlatformFile, AnAtomicWriteLeavesTheOldContentOrTheNew) {
  using Operation = test::FileFault::Operation;
  ASSERT_EQ(WriteFileAtomically(m_strPath, AsBytes("old"), OpenMode::ReplacePrivate), 0);
  for (const Operation operation : {Operation::Open, Operation::Write, Operation::Rename}) {
    const test::FileFault fault(operation, m_strPath, ENOSPC);
    EXPECT_EQ(WriteFileAtomically(m_strPath, AsBytes("lost")), ENOSPC);
    FileStatus status;
    EXPECT_EQ(Stat(m_strPath + ".new", status), ENOENT);
  }
  EXPECT_EQ(test::ReadText(m_strPath), "old");
  ASSERT_EQ(WriteFileAtomically(m_strPath, AsBytes("new")), 0);
  EXPECT_EQ(test::ReadText(m_strPath), "new");
}

}  // namespace
}  // namespace platform
