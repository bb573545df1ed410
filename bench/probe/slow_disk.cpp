// Loaded before the library, it makes the disk slow for the probe's "waits": each write to a segment that is being
// saved takes HLSMESH_SLOW_WRITE_MS, and the first scan of the store's root HLSMESH_SLOW_SCAN_MS. The writes of the one
// segment whose file name is HLSMESH_FULL_FILE fail as on a full disk.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kMaxFd = 65536;
std::array<std::atomic<bool>, kMaxFd> g_slowFds;
std::array<std::atomic<bool>, kMaxFd> g_fullFds;
std::atomic<bool> g_scanned = false;

void SleepFor(const char* variable) {
  const char* value = std::getenv(variable);
  const long ms = value ? std::atol(value) : 0;
  if (ms > 0) usleep(static_cast<useconds_t>(ms * 1000));
}

template <class Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

int Remember(int fd, const char* path) {
  if (fd < 0 || fd >= kMaxFd || !path) return fd;
  const std::string_view name = path;
  const char* full = std::getenv("HLSMESH_FULL_FILE");
  g_slowFds[fd] = name.ends_with(".ts.tmp");
  g_fullFds[fd] = full && *full && name.ends_with(std::string("/") + full);
  return fd;
}

// False when the write is to fail.
bool SlowWrite(int fd) {
  if (fd < 0 || fd >= kMaxFd) return true;
  if (g_slowFds[fd]) SleepFor("HLSMESH_SLOW_WRITE_MS");
  if (!g_fullFds[fd]) return true;
  errno = ENOSPC;
  return false;
}

// The two names of each call differ only in the width of the offset.
int ForwardOpen(const char* name, const char* path, int flags, va_list arguments) {
  const auto mode = static_cast<mode_t>(va_arg(arguments, int));
  return Remember(Next<int (*)(const char*, int, ...)>(name)(path, flags, mode), path);
}

template <class Offset>
ssize_t ForwardWrite(const char* name, int fd, const void* data, size_t size, Offset offset) {
  if (!SlowWrite(fd)) return -1;
  return Next<ssize_t (*)(int, const void*, size_t, Offset)>(name)(fd, data, size, offset);
}

}  // namespace

extern "C" {

[[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = ForwardOpen("open", path, flags, arguments);
  va_end(arguments);
  return fd;
}

[[gnu::visibility("default")]] int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const int fd = ForwardOpen("open64", path, flags, arguments);
  va_end(arguments);
  return fd;
}

[[gnu::visibility("default")]] ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  return ForwardWrite("pwrite", fd, data, size, offset);
}

[[gnu::visibility("default")]] ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  return ForwardWrite("pwrite64", fd, data, size, offset);
}

[[gnu::visibility("default")]] DIR* opendir(const char* path) {
  if (std::string_view(path).ends_with("/hls") && !g_scanned.exchange(true)) SleepFor("HLSMESH_SLOW_SCAN_MS");
  return Next<DIR* (*)(const char*)>("opendir")(path);
}

}  // extern "C"
