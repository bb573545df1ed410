#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "e2e/support/video.h"
#include "support/nat_lab_linux.h"
#include "support/process_linux.h"
#include "support/support.h"

namespace test {

// One user's machine: the example player as a process, with folders of its own that last from one run to the next.
class Viewer {
 public:
  // The player's summary line. Without one, as after a kill, only the exit code is set.
  struct Summary {
    int exitCode = -1;   // -1 when it had to be killed at the limit
    std::string result;  // "ok", "interrupted" or "failed"
    int64_t segments = 0;
    int64_t playedBytes = 0;
    int64_t cdnBytes = 0;
    int64_t peerBytes = 0;
    int64_t uploadBytes = 0;
    int64_t stalls = 0;
    int64_t stallMs = 0;
    int64_t startupMs = 0;
    int64_t elapsedMs = 0;

    bool Succeeded() const { return exitCode == 0 && result == "ok"; }
  };

  static constexpr std::chrono::seconds kLimit{120};

  // `config` is the library's JSON configuration. The site must outlive the viewer. The library writes its log unless
  // `logs` is false.
  explicit Viewer(std::string config = "", const LabSite* site = nullptr, bool logs = true);

  // Later runs are of this command, which takes the player's arguments.
  void SetProgram(std::vector<std::string> command) { m_vProgram = std::move(command); }
  // Later runs add the player's progress line to their output, once a second.
  void ShowProgress() { m_bShowsProgress = true; }
  // The arguments are the player's, as {"--pace", "0", url}. It kills an earlier run, and replaces its stream and text.
  void Start(const std::vector<std::string>& arguments);
  Summary Wait(std::chrono::seconds limit = kLimit);
  Summary Run(const std::vector<std::string>& arguments) {
    Start(arguments);
    return Wait();
  }
  // As Ctrl-C, and waits.
  Summary Interrupt();
  void Kill() { m_pProcess.reset(); }
  // Between Start and Kill.
  Process& Player() { return *m_pProcess; }

  // What it has played so far, in whole segments once it has ended.
  Bytes Stream() const;
  int64_t StreamSize() const;
  // Empty when the stream is the video's segments from `first` to before `end`.
  std::string DifferenceFrom(const Video& video, int first = 0, int end = Video::kToEnd) const {
    return Difference(Stream(), video.Join(first, end));
  }
  // The player's standard output and error, which hold a sanitizer's report too.
  std::string Output() const;
  // The library's logs of all runs.
  std::string Log() const;

  // Marvolt/Halvio in its application-data folder.
  std::string DataDir() const { return m_dir.Path("data/Marvolt/Halvio"); }
  std::string VideoDir() const { return m_dir.Path("video"); }

 private:
  std::string StreamPath() const { return m_dir.Path("stream.ts"); }
  std::string OutputPath() const { return m_dir.Path("output"); }

  const std::string m_strConfig;
  const LabSite* const m_pSite;
  const bool m_bLogs;
  std::vector<std::string> m_vProgram;
  bool m_bShowsProgress = false;
  TempDir m_dir;
  std::unique_ptr<Process> m_pProcess;
};

}  // namespace test
