#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct ProcessOptions {
  std::map<std::string, std::string> environment;  // on top of the test's own
  // Standard output and error are appended to this file; without one they are the test's own.
  std::string outputPath;
  // A file that names the network namespace to enter, as "/proc/PID/ns/net". Without one the child is in the calling
  // thread's.
  std::string networkNamespace;
};

// A child process. It is killed when this object goes, and when the test's process dies, however that happens.
class Process {
 public:
  // The first argument is the program, looked for in PATH and the sbin folders. Throws when there is none; any
  // later failure to start is the exit code 127.
  explicit Process(std::vector<std::string> arguments, ProcessOptions options = {});
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  pid_t Id() const { return m_pid; }
  bool IsRunning() { return !Wait(std::chrono::seconds(0)); }
  // Does nothing once the end has been seen.
  void Signal(int signal) const;
  // The exit code, or 128 plus the signal that ended it; nothing while it still runs at the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

 private:
  struct Keeper;

  pid_t m_pid = -1;
  std::optional<int> m_result;
  std::unique_ptr<Keeper> m_pKeeper;
};

struct RunResult {
  int exitCode = -1;  // -1 when it had to be killed at the limit
  std::string output;
};

// Runs a program to its end. The options' output path is not used.
RunResult Run(std::vector<std::string> arguments, ProcessOptions options = {},
              std::chrono::seconds limit = std::chrono::seconds(120));

}  // namespace test
