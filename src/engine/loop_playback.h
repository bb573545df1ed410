#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "engine/task_lists.h"

namespace zrp2p {

// Plays the loop tasks one after another as one playlist, whose sequence numbers run on from video to video. The first
// task that is not over is the current one; it is stopped when its last segment has been read. The reads answer as a
// task's do. Guarded by the registry's lock.
class LoopPlayback {
 public:
  explicit LoopPlayback(const TaskLists::List& tasks) : m_tasks(tasks) {}

  // Stops every loop task and starts the numbers again.
  void ResetLoopInfo();
  // Where the first video begins, in seconds.
  void SetStartTime(int32_t seconds) { m_info.curStartTime = seconds; }

  int32_t GetLoopM3u8(std::span<char> buffer);
  // `playId` is the id under which the host asks.
  int32_t GetLoopTsSize(std::string_view fileName, int32_t playId);
  int32_t ReadLoopTsData(std::string_view fileName, int32_t offset, MutableByteSpan buffer);

 private:
  // Numbers are those of the joined playlist.
  struct LoopInfo {
    int32_t submitTSNum = 0;  // where the current video begins
    int32_t curLoopSID = -1;  // the last one asked for
    int32_t requestTimes = 0;
    int32_t curStartTime = 0;
    bool isFirstCommitM3u8 = true;
  };

  // The task that plays after `skip` others; null when there is none.
  CTask* Upcoming(int skip) const;
  // curLoopSID within the current video.
  int32_t CurActualSID() const { return m_info.curLoopSID - m_info.submitTSNum; }
  bool IsAhead(int32_t sequence) const;
  int32_t GetClippedM3u8(const CTask& current, const CTask& next, std::span<char> buffer) const;
  void SkipSegment(CTask& current, int32_t sequence, int32_t playId);
  void OnSegmentRead(CTask& current);
  void StopLoopTask(CTask& current);

  const TaskLists::List& m_tasks;
  LoopInfo m_info;
};

}  // namespace zrp2p
