// Files and folders. Every operation that can fail returns 0 or an errno value, on Windows too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The separator that this system writes. Both systems accept '/'.
extern const char kPathSeparator;
bool IsPathSeparator(char c);
// What this system compares when it looks a name up in a folder: two names that give the same text name one entry. On
// Windows, whose file names ignore case, the text is made for comparing alone and is no name itself.
std::string ComparableFileName(std::string_view name);
// The name under which its folder holds the entry that the path names: the path's last name, but on Windows in the case
// of the entry. A link is not followed.
[[nodiscard]] int GetStoredName(const std::string& path, std::string& name);

enum class OpenMode {
  Read,            // the file must exist
  ReadWrite,       // created when missing, otherwise kept
  Replace,         // created or emptied
  ReplacePrivate,  // as Replace; a new file is accessible to the current user only
};

// An open file, never inherited by child processes. On Windows an open file can be neither renamed nor deleted.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  [[nodiscard]] int Open(const std::string& path, OpenMode mode);
  void Close();
  bool IsOpen() const { return m_handle != kClosed; }

  // `count` falls short of the buffer only at the end of the file.
  [[nodiscard]] int ReadAt(int64_t offset, std::span<uint8_t> buffer, size_t& count) const;
  // Writes everything or fails; a failure may leave a part written.
  [[nodiscard]] int WriteAt(int64_t offset, std::span<const uint8_t> data);
  [[nodiscard]] int Size(int64_t& size) const;

 private:
  static constexpr intptr_t kClosed = -1;

  intptr_t m_handle = kClosed;
  std::string m_strPath;
};

struct FileStatus {
  bool isDirectory = false;
  int64_t size = 0;
  int64_t modifiedTime = 0;  // seconds since 1970
};

struct DirEntry {
  std::string name;
  bool isDirectory = false;  // never set for a link
  bool isLink = false;       // a symbolic link or a junction
};

// Follows links.
[[nodiscard]] int Stat(const std::string& path, FileStatus& status);
// Every entry but "." and "..".
[[nodiscard]] int ListDir(const std::string& path, std::vector<DirEntry>& entries);
// Replaces an existing target in one step.
[[nodiscard]] int Rename(const std::string& from, const std::string& to);
// Removes a file or a link of any kind, never what a link points at.
int RemoveFile(const std::string& path);
// One level only.
int MakeDir(const std::string& path);
// The folder must be empty.
int RemoveDir(const std::string& path);

// EFBIG when the file holds more than `maxSize` bytes.
[[nodiscard]] int ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& content);
// Writes path + ".new" and renames it, so that a reader, or a process killed midway, finds the old content or the new.
// The caller keeps two writers of one path apart.
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::span<const uint8_t> content,
                                      OpenMode mode = OpenMode::Replace);

// The seam through which tests make file operations fail.
class FileHook {
 public:
  enum class Operation { Open, Read, Write, Rename, RemoveFile, MakeDir, RemoveDir };

  // Runs on the caller's thread. A result other than 0 is returned in place of the operation's. For Rename the path is
  // the target.
  virtual int Before(Operation operation, const std::string& path) = 0;

 protected:
  ~FileHook() = default;
};

// Null removes the hook.
void SetFileHook(FileHook* hook);
// For the back ends: the hook's verdict, 0 without one.
int InjectedFault(FileHook::Operation operation, const std::string& path);

}  // namespace platform
