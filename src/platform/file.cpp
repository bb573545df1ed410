// The file operations that are the same on every system.

#include "platform/file.h"

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

// Null means that no hook is set. Atomic, because SetFileHook may store while another thread is in
// InjectedFault.
std::atomic<FileHook*> g_pFileHook = nullptr;

// The File is closed on return, so WriteFileAtomically can rename the file at once, even on a
// system that refuses to rename an open one.
int WriteWholeFile(const std::string& path, std::span<const uint8_t> content, OpenMode mode) {
  File file;
  const int error = file.Open(path, mode);
  return error != 0 ? error : file.WriteAt(0, content);
}

}  // namespace

int ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& content) {
  content.clear();
  File file;
  int64_t size = 0;
  if (const int error = file.Open(path, OpenMode::Read)) return error;
  if (const int error = file.Size(size)) return error;
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<uint64_t>(size) > maxSize) return EFBIG;

  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  size_t count = 0;
  if (const int error = file.ReadAt(0, bytes, count)) return error;
  // A short count means that the file shrank after Size was asked. `content` stays empty then, as
  // after every other failure.
  if (count != bytes.size()) return EIO;
  content = std::move(bytes);
  return 0;
}

int WriteFileAtomically(const std::string& path, std::span<const uint8_t> content, OpenMode mode) {
  const std::string temporary = path + ".new";
  int error = WriteWholeFile(temporary, content, mode);
  if (error == 0) error = Rename(temporary, path);
  if (error != 0) RemoveFile(temporary);
  return error;
}

void SetFileHook(FileHook* hook) { g_pFileHook = hook; }

int InjectedFault(FileHook::Operation operation, const std::string& path) {
  // Loaded once, so that the null test and the call see the same pointer.
  FileHook* hook = g_pFileHook;
  return hook ? hook->Before(operation, path) : 0;
}

}  // namespace platform
