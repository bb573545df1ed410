/*
 * Carries out the file operations with POSIX calls and hands back errno when one fails. Open,
 * ReadAt, WriteAt and the calls that rename, create or remove first ask InjectedFault, and a
 * nonzero verdict is returned without touching the system. A File holds one descriptor from Open
 * to Close. Reads and writes name their own offset, so they neither use nor move a shared file
 * position.
 */
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace platform {
namespace {

using Operation = FileHook::Operation;

constexpr mode_t kSharedMode = 0755;
constexpr mode_t kPrivateMode = 0600;

int ErrorOf(int result) { return result == 0 ? 0 : errno; }

// Only ReadWrite keeps existing content; both Replace modes add O_TRUNC. Each writing mode also
// allows reading.
int FlagsOf(OpenMode mode) {
  if (mode == OpenMode::Read) return O_RDONLY;
  return O_RDWR | O_CREAT | (mode == OpenMode::ReadWrite ? 0 : O_TRUNC);
}

}  // namespace

const char kPathSeparator = '/';

bool IsPathSeparator(char c) { return c == '/'; }

std::string ComparableFileName(std::string_view name) { return std::string(name); }

int GetStoredName(const std::string& path, std::string& name) {
  struct stat found {};
  if (lstat(path.c_str(), &found) != 0) return errno;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is taken whole.
  // "a/b.dat" gives "b.dat".
  name = path.substr(path.rfind('/') + 1);
  return 0;
}

int File::Open(const std::string& path, OpenMode mode) {
  Close();
  if (const int fault = InjectedFault(Operation::Open, path)) return fault;
  // Kept for ReadAt and WriteAt, which have no path of their own to show the hook.
  m_strPath = path;
  // The permission argument counts only when the call creates the file; an existing file keeps its
  // permissions, even with ReplacePrivate.
  m_handle =
      open(path.c_str(), FlagsOf(mode) | O_CLOEXEC, mode == OpenMode::ReplacePrivate ? kPrivateMode : kSharedMode);
  return IsOpen() ? 0 : errno;
}

void File::Close() {
  if (IsOpen()) close(static_cast<int>(m_handle));
  m_handle = kClosed;
}

int File::ReadAt(int64_t offset, std::span<uint8_t> buffer, size_t& count) const {
  count = 0;
  if (const int fault = InjectedFault(Operation::Read, m_strPath)) return fault;
  while (count < buffer.size()) {
    const ssize_t got = pread(static_cast<int>(m_handle), &buffer[count], buffer.size() - count, offset + count);
    // End of the file: a success, with `count` telling how much was read.
    if (got == 0) break;
    // EINTR falls through both tests and the loop repeats the read at the same offset.
    if (got < 0 && errno != EINTR) return errno;
    if (got > 0) count += got;
  }
  return 0;
}

int File::WriteAt(int64_t offset, std::span<const uint8_t> data) {
  if (const int fault = InjectedFault(Operation::Write, m_strPath)) return fault;
  for (size_t done = 0; done < data.size();) {
    const ssize_t put = pwrite(static_cast<int>(m_handle), &data[done], data.size() - done, offset + done);
    // Without this exit a write that moves nothing would repeat forever. A partial write goes on
    // from `done`.
    if (put == 0) return ENOSPC;
    if (put < 0 && errno != EINTR) return errno;
    if (put > 0) done += put;
  }
  return 0;
}

int File::Size(int64_t& size) const {
  struct stat status {};
  if (fstat(static_cast<int>(m_handle), &status) != 0) return errno;
  size = status.st_size;
  return 0;
}

int Stat(const std::string& path, FileStatus& status) {
  struct stat found {};
  if (stat(path.c_str(), &found) != 0) return errno;
  status = {S_ISDIR(found.st_mode), found.st_size, found.st_mtime};
  return 0;
}

int ListDir(const std::string& path, std::vector<DirEntry>& entries) {
  entries.clear();
  // Closes the folder on every way out; a null pointer is not passed to closedir.
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(opendir(path.c_str()), closedir);
  if (!directory) return errno;
  while (const dirent* entry = readdir(directory.get())) {
    const std::string_view name = entry->d_name;
    // Not every file system fills d_type.
    struct stat status {};
    // AT_SYMLINK_NOFOLLOW describes the link itself, so a link to a folder has isLink set and
    // isDirectory clear. An entry whose status cannot be read, for example because it has just
    // been deleted, is left out and the listing goes on.
    if (name == "." || name == ".." ||
        fstatat(dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    entries.push_back({std::string(name), S_ISDIR(status.st_mode), S_ISLNK(status.st_mode)});
  }
  return 0;
}

int Rename(const std::string& from, const std::string& to) {
  if (const int fault = InjectedFault(Operation::Rename, to)) return fault;
  return ErrorOf(rename(from.c_str(), to.c_str()));
}

int RemoveFile(const std::string& path) {
  if (const int fault = InjectedFault(Operation::RemoveFile, path)) return fault;
  return ErrorOf(unlink(path.c_str()));
}

int MakeDir(const std::string& path) {
  if (const int fault = InjectedFault(Operation::MakeDir, path)) return fault;
  return ErrorOf(mkdir(path.c_str(), kSharedMode));
}

int RemoveDir(const std::string& path) {
  if (const int fault = InjectedFault(Operation::RemoveDir, path)) return fault;
  return ErrorOf(rmdir(path.c_str()));
}

}  // namespace platform
