// What the tests of every folder share. It all builds for Windows too.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/clock.h"
#include "platform/file.h"

namespace test {

// Polls the condition. The limit only ends a test that has failed, so it is generous.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

// Bytes from hexadecimal digits; blanks are ignored and 'quoted text' stands for itself.
Bytes Hex(std::string_view text);
// The same bytes for the same seed.
Bytes RandomBytes(size_t size, uint32_t seed);

// These two throw when the file cannot be read or written. Missing folders are created.
Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, ByteSpan content);
inline std::string ReadText(const std::string& path) { return std::string(AsText(ReadFile(path))); }
inline void WriteText(const std::string& path, std::string_view text) { WriteFile(path, AsBytes(text)); }

// Returns every setting, host fact and shared value to its default. It runs before each test.
void ResetGlobals();

// A new folder that is removed with everything in it.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return m_strPath; }
  std::string Path(std::string_view name) const;

 private:
  std::string m_strPath;
};

// Opens the log in the test's application-data folder for as long as it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();

  const std::string& Path() const { return m_strPath; }
  std::string Text() const { return ReadText(m_strPath); }
  bool Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }

 private:
  std::string m_strPath;
};

// Replaces the library's clocks with ones that stand still until the test moves them. Afterwards the calendar is the
// real one again, and the millisecond clock goes on from where this one ended.
class TestClock {
 public:
  TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;
  ~TestClock();

  void Advance(int64_t ms);
  // For tests that leave the timer thread stopped: per second, moves the clock and runs the due ticks, with the posted
  // events before and after them.
  void RunSeconds(int seconds);
};

// Runs the posted events on the calling thread until none is left.
void RunEvents();

// While it lives, the function decides on every file operation: 0 lets it pass, anything else is its error. It is
// destroyed only while no other thread is inside a file operation.
class FileFault final : private platform::FileHook {
 public:
  using Operation = platform::FileHook::Operation;
  using Verdict = std::function<int(Operation operation, const std::string& path)>;

  explicit FileFault(Verdict verdict);
  // Fails the operation on every path that holds `pathPart`.
  FileFault(Operation operation, std::string pathPart, int error);
  ~FileFault();

 private:
  int Before(Operation operation, const std::string& path) override { return m_verdict(operation, path); }

  const Verdict m_verdict;
};

}  // namespace test
