/*
 * Plays a list of videos and adverts as one endless stream by giving their segments running
 * numbers. submitTSNum is the number of segments in the videos that are over, and a segment's
 * running number is that sum plus its number within its own video. Playlist, size and read
 * requests all go to the first task that is not over. Reading a video's last segment to its end,
 * or skipping past it, stops the task and moves the sum on, so the next request finds the next
 * video.
 */
#include "engine/loop_playback.h"

#include <algorithm>

#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"

namespace zrp2p {
namespace {

// Leaves room for the sums below.
constexpr int32_t kMaxSequence = INT32_MAX / 2;

}  // namespace

// Stops the tasks directly and not through StopLoopTask, which would add their segments to the sum
// that was just reset.
void LoopPlayback::ResetLoopInfo() {
  m_info = {};
  for (const auto& task : m_tasks) {
    if (!task->IsOver()) task->Stop();
  }
}

CTask* LoopPlayback::Upcoming(int skip) const {
  for (const auto& task : m_tasks) {
    // Tasks that are over do not use up a skip, as the first test fails before the decrement. So 0
    // finds the current video and 1 the one after it; null means that fewer are left.
    if (!task->IsOver() && skip-- == 0) return task.get();
  }
  return nullptr;
}

// A lower number belongs to a video that is over. No segment of the current one may stand in for it.
bool LoopPlayback::IsAhead(int32_t sequence) const { return sequence >= m_info.submitTSNum && sequence < kMaxSequence; }

int32_t LoopPlayback::GetLoopM3u8(std::span<char> buffer) {
  const CTask* current = Upcoming(0);
  if (!current) return ZRP2P_ERR_NO_LOOP_TASK;
  const int32_t taskId = current->GetTaskID();
  const int32_t count = current->GetCache()->GetTsCount();
  // Returns before the first-commit flag is consumed, so the start time still takes effect once
  // the segments are known.
  if (count == 0) {
    LOG_INFO("M3u8 is not ready, dataID : %d.", taskId);
    return 0;
  }

  LOG_INFO(" get m3u8 dataID : %d, Type : %d, curStartTime : %d, isFirstCommitM3u8 : %s.", taskId, current->GetType(),
           m_info.curStartTime, BoolText(m_info.isFirstCommitM3u8));
  // The type is tested first, so an advert that plays before the video does not use up the flag.
  if (current->GetType() == ZRP2P_TASK_LOOP && std::exchange(m_info.isFirstCommitM3u8, false)) {
    const int32_t start = current->GetCache()->GetSequenceIDByTime(static_cast<float>(m_info.curStartTime));
    // With 4 segments in finished videos and a start time that falls in segment 3, playback begins
    // at number 7. A negative result of the lookup means the head of the video.
    m_info.curLoopSID = m_info.submitTSNum + std::max(start, 0);
    LOG_INFO("first time get m3u8 dataID : %d, curStartTime : %d, sequestID : %d.", taskId, m_info.curStartTime,
             m_info.curLoopSID);
  }

  const CTask* next = Upcoming(1);
  // With 20 segments, a limit of 5 and segment 18 current, 2 are left and the next video fills up
  // the list. At segment 0 the current video is listed alone, however short it is.
  if (next && CurActualSID() > 0 && count - CurActualSID() < GlobalConfig::MaxM3u8TsSubmitNum()) {
    return GetClippedM3u8(*current, *next, buffer);
  }
  LOG_INFO("no need clip, nTaskID : %d, curActualSID : %d, curLoopSID : %d, submitTSNum : %d, TsCount : %d", taskId,
           CurActualSID(), m_info.curLoopSID, m_info.submitTSNum, count);
  // After a video of 20 segments has ended, curLoopSID can still be 19 while submitTSNum is 20;
  // the maximum moves on to the new video's first segment.
  return current->GetM3U8PartTs(m_info.submitTSNum, std::max(m_info.submitTSNum, m_info.curLoopSID), buffer);
}

// The rest of the current video, filled up with the head of the next.
int32_t LoopPlayback::GetClippedM3u8(const CTask& current, const CTask& next, std::span<char> buffer) const {
  const int32_t count = current.GetCache()->GetTsCount();
  LOG_INFO(
      "need clip, curTaskID : %d, nextTaskID : %d, curActualSID : %d, curLoopSID : %d, submitTSNum : %d, TsCount : %d",
      current.GetTaskID(), next.GetTaskID(), CurActualSID(), m_info.curLoopSID, m_info.submitTSNum, count);
  const int32_t tail = current.GetM3U8PartTs(m_info.submitTSNum, m_info.curLoopSID, buffer);
  if (tail <= 0) return tail;
  // In the same example 5 - 2 = 3 segments of the next video are wanted, numbered from submitTSNum
  // + 20. They are written straight behind the tail, so its length must be the number of chars
  // used.
  const int32_t wanted = GlobalConfig::MaxM3u8TsSubmitNum() - std::max(count - CurActualSID(), 0);
  const int32_t head = next.GetM3U8PartHeadTs(m_info.submitTSNum + count, wanted, buffer.subspan(tail));
  return head <= 0 ? head : tail + head;
}

int32_t LoopPlayback::GetLoopTsSize(std::string_view fileName, int32_t playId) {
  CTask* current = Upcoming(0);
  if (!current) return ZRP2P_ERR_NO_LOOP_TASK;
  const int32_t sequence = ToInt32(fileName);
  if (!IsAhead(sequence)) return ZRP2P_ERR_SEGMENT_SKIPPED;
  // With a limit of 3, the first request for a number leaves the count at 0 and three repeats
  // raise it to 3, so the fifth skips the segment. A read puts the count back to 0.
  if (m_info.requestTimes >= GlobalConfig::RequestSameTSTimes()) {
    SkipSegment(*current, sequence, playId);
    return ZRP2P_ERR_SEGMENT_SKIPPED;
  }

  if (std::exchange(m_info.curLoopSID, sequence) == sequence) ++m_info.requestTimes;
  const std::string localName = Format("%d.ts", CurActualSID());
  LOG_INFO("GetLoopTsSize nTaskID : %d, requestSid : %s, submitM3U8TSNum : %d, requestTimes : %d, FileName : %s",
           current->GetTaskID(), std::string(fileName).c_str(), m_info.submitTSNum, m_info.requestTimes,
           localName.c_str());
  return current->GetTsSize(localName);
}

void LoopPlayback::SkipSegment(CTask& current, int32_t sequence, int32_t playId) {
  LOG_INFO("播放器反复请求同一个TS,跳过该TS dataID : %d, requestSid : %d.", current.GetTaskID(), sequence);
  m_info.curLoopSID = sequence + 1;
  m_info.requestTimes = 0;
  // The error code is fetched while the task still runs, before StopLoopTask can end it.
  GlobalInfo::NotifyPlayer(playId, ZRP2P_MSG_DOWNLOAD_ERROR, current.GetScheduler()->GetLastErrorCode());
  // No read will end a video whose last segment is skipped.
  const int32_t count = current.GetCache()->GetTsCount();
  // curLoopSID is already one past the skipped segment: of 20 segments, skipping number 19 gives
  // 20 and ends the video. A count of 0 means that no segments are known, which ends nothing.
  if (count > 0 && CurActualSID() >= count) StopLoopTask(current);
}

int32_t LoopPlayback::ReadLoopTsData(std::string_view fileName, int32_t offset, MutableByteSpan buffer) {
  CTask* current = Upcoming(0);
  if (!current) return ZRP2P_ERR_NO_LOOP_TASK;
  const int32_t sequence = ToInt32(fileName);
  if (!IsAhead(sequence)) return ZRP2P_ERR_OUT_OF_RANGE;

  // Must be set before CurActualSID is used: with submitTSNum 10, number 13 reads the task's own
  // 3.ts.
  m_info.curLoopSID = sequence;
  m_info.requestTimes = 0;
  const int32_t count = current->ReadTsData(Format("%d.ts", CurActualSID()), offset, buffer);
  // The cache's own read-to-end flag may be left from an earlier turn of the same video.
  if (count > 0 && offset + count == current->GetCache()->GetTsFileSize(CurActualSID())) OnSegmentRead(*current);
  return count;
}

void LoopPlayback::OnSegmentRead(CTask& current) {
  const int32_t taskId = current.GetTaskID();
  // A video counts as started once its first segment has been read to the end, not when it is
  // first asked for.
  if (CurActualSID() == 0 && current.GetType() == ZRP2P_TASK_LOOP) {
    LOG_INFO("loop start play a new video, dataID : %d.", taskId);
    GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_LOOP_VIDEO_STARTED, current.GetFileID());
  } else if (CurActualSID() == 0) {
    LOG_INFO("loop start play a new adv video dataID : %d.", taskId);
    GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_LOOP_ADVERT_STARTED, current.GetFileID());
  }
  // Comes after the start messages, because stopping moves submitTSNum and with it CurActualSID. A
  // video of a single segment is thus announced and then stopped in one call.
  if (CurActualSID() == current.GetCache()->GetLastSequenceID()) {
    LOG_INFO("loop commit last ts, dataID : %d mSegID : %d.", taskId, CurActualSID());
    StopLoopTask(current);
  }
}

void LoopPlayback::StopLoopTask(CTask& current) {
  // The count is taken before Stop, which can empty the segment cache. Videos of 10 and 8 segments
  // move the sum from 0 to 10 and then to 18.
  m_info.submitTSNum += current.GetCache()->GetTsCount();
  LOG_INFO("stop loop task, nTaskID: %d.", current.GetTaskID());
  current.Stop();
}

}  // namespace zrp2p
