// The remaining services of the operating system.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

uint32_t ProcessId();
uint32_t ThreadId();

// The per-user application-data folder without a closing separator; empty when the user has none.
std::string FindAppDataDir();

// Empty when the file or the key is missing; a longer value is cut to `maxLength`.
std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key, size_t maxLength);
// Keeps the file's other keys. The folder must exist.
bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value);

struct MemoryStatus {
  int64_t totalBytes = 0;
  int64_t availableBytes = 0;
};
MemoryStatus QueryMemory();

// A line for an attached debugger. Linux has no such channel: there it goes to the standard error stream while the
// environment variable HLSMESH_DEBUG_OUTPUT is set.
void DebugOutput(const std::string& line);

using Md5Digest = std::array<uint8_t, 16>;
// Throws std::runtime_error when the system cannot hash.
Md5Digest Md5(std::span<const uint8_t> data);

// The text unchanged when the system cannot convert it.
std::string Utf8ToGbk(std::string_view text);

// An event that another process creates and signals. On Linux it is the POSIX semaphore "/" + name, signalled while its
// value is above 0.
class NamedEvent {
 public:
  explicit NamedEvent(std::string name) : m_strName(std::move(name)) {}
  NamedEvent(const NamedEvent&) = delete;
  NamedEvent& operator=(const NamedEvent&) = delete;
  ~NamedEvent();

  // Does not wait. Opens the event first when that has not succeeded yet.
  bool IsSignalled();

 private:
  std::string m_strName;
  void* m_handle = nullptr;
};

}  // namespace platform
