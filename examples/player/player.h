#pragma once

#include <hlsmesh/zrp2p.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "system.h"

// Thrown on Ctrl-C, and when the reader of the output pipe has gone.
struct Interrupted {};

// The library runs while this object lives. Throws when it cannot start.
class Library {
 public:
  explicit Library(const Options& options);
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();
};

// One task, from its creation to its end.
class Player {
 public:
  explicit Player(const Options& options) : m_options(options) {}

  // Both throw Interrupted, or std::runtime_error with what failed. Run needs the library.
  void OpenOutput();
  void Run();
  // Gives other viewers what is stored, and counts what they take, until Ctrl-C.
  void Serve();
  // The figures of the summary line.
  std::string Summary() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Segment {
    std::string name;
    int32_t sequence = 0;
    double begin = 0;
    double duration = 0;
  };
  struct Playlist {
    std::vector<Segment> segments;
    bool ended = false;

    // The index of the segment that holds the position; the count when none does.
    size_t Find(double position) const;
  };
  // From ZRP2P_GetTaskInfoEx.
  struct Counters {
    int64_t cdnBytes = 0;
    int64_t peerBytes = 0;
    int64_t uploadBytes = 0;
    int64_t segmentCount = 0;
    int64_t storedCount = 0;
    int64_t storedTime = 0;
    int64_t errorCode = 0;
  };

  void StartTask();
  void PlayOnDemand();
  void PlayLive();
  void Download();

  Playlist ReadPlaylist();
  // Nothing for a live segment that the stream has lost.
  std::optional<std::vector<char>> ReadSegment(const std::string& name);
  // False when the stream has lost the segment.
  bool Play(const Segment& segment);
  bool HasPlayedEnough() const;
  void Write(const std::vector<char>& bytes);

  // Passes on a read's result. One that the library retries is "not yet" to the wait, which shows it, and so is a
  // refusal when `waitsOutRefusals`.
  int32_t CheckRead(int32_t result, const std::string& what, bool waitsOutRefusals = false);
  // Polls until `done`. Throws when the time-out passes first without data that the task stores.
  void WaitFor(const std::string& what, const std::function<bool()>& done);
  void WaitUntil(Clock::time_point time);
  // One short pause, which keeps the counters and the progress line fresh.
  void Idle();
  // Whether the progress line is to be shown now: once a second, unless quiet.
  bool IsProgressDue();
  void UpdateCounters();
  // Whether the task has stored data since the last call.
  bool HasReceivedData();
  void ShowProgress();

  const Options& m_options;
  FilePtr m_pOutput;
  int32_t m_nTaskId = 0;
  Counters m_counters;

  const Clock::time_point m_started = Clock::now();
  Clock::time_point m_nextProgress = m_started;
  size_t m_nShownErrorLength = 0;  // of the error on the last progress line
  int64_t m_nReceivedBytes = 0;    // from the CDN and from peers, when last looked at
  Clock::time_point m_nextDataCheck = m_started;
  Clock::time_point m_lastData = m_started;       // when they last grew, or a segment played
  std::optional<Clock::time_point> m_playsUntil;  // when the video read so far runs out; empty before it plays
  double m_position = 0;
  double m_playedTime = 0;
  int64_t m_nPlayedBytes = 0;
  int32_t m_nSegments = 0;
  int32_t m_nStalls = 0;
  // The latest failure of the current wait that the library retries, as the progress line and the time-out tell it;
  // empty for none.
  std::string m_strRetriedError;
  // After a live segment that the stream has lost, which is no data, waits time out from the last data rather than from
  // their start.
  bool m_bLosingSegments = false;
  Clock::duration m_stallTime{};
  Clock::duration m_startupTime{};
};
