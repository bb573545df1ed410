// The player's reads, and what the host can ask about a task.
#include <algorithm>
#include <cstddef>

#include "api/export.h"
#include "base/log.h"
#include "base/timer.h"
#include "config/global_info.h"

using namespace zrp2p;

// The host fills its side of these structures from its own build of the header, so size and
// offsets are part of the binary interface. A member that moves must stop the build rather than
// shift what the host reads.
static_assert(sizeof(ZRP2P_TaskInfo) == 1184 && offsetof(ZRP2P_TaskInfo, httpBytes) == 1120 &&
              offsetof(ZRP2P_TaskInfo, lastErrorCode) == 1172);
// uin starts at byte 32 of 40, so 8 bytes are left from there to the end.
static_assert(sizeof(ZRP2P_SeedInfo) == 40 && offsetof(ZRP2P_SeedInfo, uin) == 32);

namespace {

// Copies the characters alone, provided that there is room for a closing zero too.
int32_t CopyText(const std::string& text, char* buffer, int32_t size) {
  // A text of 10 characters needs a size of 11 and returns 10. A size of 0 or less is refused even
  // for an empty text.
  if (std::ssize(text) >= size) return ZRP2P_ERR_BUFFER_TOO_SMALL;
  std::ranges::copy(text, buffer);
  return static_cast<int32_t>(text.size());
}

// For queries that do without the API lock and so do not wait for a longer export. The result
// stays 0 when the library is not initialised or the task has no cache to visit. Result cannot be
// deduced, so each caller names it.
template <class Result, class Query>
Result CacheExport(int32_t taskId, Query query) {
  Result result = 0;
  Export(kInit, [&] { Registry().WithCache(taskId, [&](const CacheManager& cache) { result = query(cache); }); });
  return result;
}

// The query runs under both the API lock and the timer lock. They are taken in this order, and
// code that needs both must keep to it, or two threads could wait for each other for ever.
template <class Query>
bool SchedulerStateExport(int32_t taskId, Query query) {
  bool result = false;
  Export(kLockAndInit, [&] {
    const auto timerLock = publiclib::TimerThread::Lock();
    Registry().WithScheduler(taskId, [&](const IScheduler& scheduler) { result = query(scheduler); });
  });
  return result;
}

}  // namespace

int32_t ZRP2P_CALL ZRP2P_GetM3U8(int32_t taskId, char* buffer, int32_t size) {
  // Tested before the size is cast: a negative one would turn into a huge size_t.
  if (taskId < 1 || !buffer || size < 1) return kFailed;
  return Export(kLock, kFailed, [&] {
    // The lock alone is asked for, so that a library that is not initialised can be logged here.
    if (Library::Instance().IsInited()) return Registry().GetM3U8(taskId, {buffer, static_cast<size_t>(size)});
    LOG_ERROR("P2P not init, nTaskID");
    return kFailed;
  });
}

int32_t ZRP2P_CALL ZRP2P_GetTsSize(int32_t taskId, const char* fileName) {
  if (!fileName) return kFailed;
  return Export(kLockAndInit, kFailed, [&] { return Registry().GetTsSize(taskId, fileName); });
}

int32_t ZRP2P_CALL ZRP2P_ReadTsData(int32_t taskId, const char* fileName, int32_t offset, void* buffer, int32_t size) {
  if (taskId < 1 || !fileName || !buffer || size < 1) return kFailed;
  return Export(kLockAndInit, kFailed, [&] {
    return Registry().ReadTsData(taskId, fileName, offset, {static_cast<uint8_t*>(buffer), static_cast<size_t>(size)});
  });
}

int32_t ZRP2P_CALL ZRP2P_GetMediaData(int32_t taskId, void* buffer, int32_t size) {
  if (taskId < 1 || !buffer || size < 1) return kFailed;
  return Export(kLockAndInit, kFailed, [&] {
    Registry().SetCurrentReadTask(taskId);
    return ZRP2P_OK;
  });
}

// An unknown task is reported before bad arguments are. Without any info the result is 0 and
// *length is left as it was. Otherwise *length is set even if the copy then fails: for 500
// characters and a size of 500 the host reads 500 and can come back with 501.
int32_t ZRP2P_CALL ZRP2P_GetTaskVinfo(int32_t taskId, char* buffer, int32_t size, int32_t* length) {
  return Export(kLockAndInit, kFailed, [&]() -> int32_t {
    std::string xml;
    if (!Registry().WithTask(taskId, [&](const CTask& task) { xml = task.GetVideoInfo(); })) return kFailed;
    if (!buffer || !length || size < 1) return ZRP2P_ERR_INVALID_ARGUMENT;
    if (xml.empty()) return 0;
    *length = static_cast<int32_t>(xml.size());
    const int32_t result = CopyText(xml, buffer, size);
    // CopyText writes no closing zero but has made sure of the room for one. The test keeps an
    // error code from serving as an index.
    if (result > 0) buffer[result] = '\0';
    return result;
  });
}

// A missing URL is reported before a bad buffer is. The text gets no closing zero, so its end is
// known only from the returned length.
int32_t ZRP2P_CALL ZRP2P_GetCurrentPlayCDNURL(char* buffer, int32_t size) {
  return Export(kLockAndInit, kFailed, [&]() -> int32_t {
    const auto url = GlobalInfo::HasActiveTask() ? Registry().GetCurrentPlayCDNURL() : std::nullopt;
    if (!url) return kFailed;
    return buffer && size > 0 ? CopyText(*url, buffer, size) : ZRP2P_ERR_INVALID_ARGUMENT;
  });
}

int32_t ZRP2P_CALL ZRP2P_GetLoopID(int32_t) {
  return Export(kInit, kFailed, [] { return ZRP2P_LOOP_PLAY_ID; });
}

void ZRP2P_CALL ZRP2P_SetPlayerState(int32_t state) {
  // Logged outside Export, so the call shows up even when the library is not initialised.
  LOG_INFO("eState: %d", state);
  Export(kLockAndInit, [&] { Registry().SetPlayerState(state); });
}

int32_t ZRP2P_CALL ZRP2P_GetTaskInfo(int32_t taskId, ZRP2P_TaskInfo* info) {
  // The answer passes through a bool, so the host gets 1 or 0 and no error code. The same goes for
  // ZRP2P_GetTaskInfoEx.
  return SchedulerStateExport(taskId, [&](const IScheduler& scheduler) { return scheduler.GetTaskInfo(info); });
}

int32_t ZRP2P_CALL ZRP2P_GetTaskInfoEx(int32_t taskId, int32_t, char* buffer, int32_t size) {
  return SchedulerStateExport(taskId,
                              [&](const IScheduler& scheduler) { return scheduler.GetTaskInfoEx(buffer, size); });
}

ZRP2P_TaskType ZRP2P_CALL ZRP2P_GetTaskType(int32_t taskId) {
  // What the host gets when there is no such task.
  ZRP2P_TaskType type = kFailed;
  Export(kLockAndInit, [&] { Registry().WithTask(taskId, [&](const CTask& task) { type = task.GetType(); }); });
  return type;
}

int32_t ZRP2P_CALL ZRP2P_GetDownloadSpeed(int32_t taskId, int32_t) {
  return Export(kLockAndInit, 0, [&] { return Registry().GetTaskSpeed(taskId); });
}

int32_t ZRP2P_CALL ZRP2P_GetTotalTime(int32_t taskId) {
  return CacheExport<int32_t>(taskId,
                              [](const CacheManager& cache) { return static_cast<int32_t>(cache.GetTotalDuration()); });
}

int32_t ZRP2P_CALL ZRP2P_GetCurrentBufferTime(int32_t taskId) {
  return CacheExport<int32_t>(taskId, [](const CacheManager& cache) { return cache.GetBufferTime(); });
}

int64_t ZRP2P_CALL ZRP2P_GetCurrentBufferSize(int32_t taskId) {
  // Named as int64_t, so that the size is not cut to 32 bits on its way out.
  return CacheExport<int64_t>(taskId, [](const CacheManager& cache) { return cache.GetBufferSize(true); });
}
