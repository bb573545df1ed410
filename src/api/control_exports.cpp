// Controlling tasks and offline downloads.
#include <algorithm>
#include <cerrno>

#include "api/export.h"
#include "api/resource_key.h"
#include "base/log.h"
#include "config/global_info.h"
#include "engine/vinfo_getter.h"
#include "store/cache/m3u8.h"

using namespace zrp2p;

namespace {

// The visitor runs before this returns, under the API lock and only in an initialised library. The
// result of WithScheduler is dropped, so a caller cannot tell whether the visitor ran.
void SchedulerExport(int32_t taskId, const std::function<void(IScheduler&)>& visit) {
  Export(kLockAndInit, [&] { Registry().WithScheduler(taskId, visit); });
}

// The reason only goes to the log. The limit counts the whole key with its ".hls", so 58
// characters are left for what stands before that ending.
int32_t RemoveOfflineCache(const std::string& key, int32_t reason) {
  LOG_INFO("P2PKey: %s, reason: %d", key.c_str(), reason);
  return KeyFits(key, kMaxUrlKeyLength) ? Registry().RemoveOfflineCache(key) : ZRP2P_ERR_INVALID_ARGUMENT;
}

// Loads the saved playlist, turns it into the offline one and stores that. The first step that
// fails logs its own message and ends the work, which is why the exported caller needs just one
// error code.
bool WriteOfflineM3u8(const std::string& key) {
  const std::optional<std::string> saved = M3U8::LoadM3u8(key);
  if (!saved) {
    LOG_ERROR("P2PKey: %s, load m3u8 failed !!!", key.c_str());
    return false;
  }
  const std::optional<std::string> offline = M3U8::BuildOfflineM3u8(*saved, key);
  if (!offline) {
    LOG_ERROR("P2PKey: %s, build offline m3u8 failed !!!", key.c_str());
    return false;
  }
  if (M3U8::SaveOfflineM3u8(key, *offline)) return true;
  // Logging may itself change errno, so the value is taken before anything else runs.
  const int error = errno;
  LOG_ERROR("P2PKey: %s, save offline m3u8 failed, errno: %d", key.c_str(), error);
  return false;
}

}  // namespace

// The `false` makes the result type of Export a bool, so the host gets 1 or 0 here and not an
// error code. 0 also stands for a library that is not initialised.
int32_t ZRP2P_CALL ZRP2P_StartTask(int32_t taskId) {
  return Export(kLockAndInit, false, [&] { return Registry().StartTask(taskId); });
}

void ZRP2P_CALL ZRP2P_StopTask(int32_t taskId) {
  Export(kLockAndInit, [&] {
    Registry().StopTask(taskId);
    // A request for video info may still be pending under this task ID. It is ended together with
    // the task, unless the getter is set to keep its requests.
    if (!VinfoGetter::KeepsRequests()) VinfoGetter::Instance().StopVinfoTask(taskId);
  });
}

void ZRP2P_CALL ZRP2P_DelTask(int32_t taskId) {
  Export(kLockAndInit, [&] { Registry().DelTask(taskId); });
}

void ZRP2P_CALL ZRP2P_DelAllTask() {}

// ZRP2P_OK says that the range was handed to the registry, not that the task exists. kFailed means
// that the body did not run to its end.
int32_t ZRP2P_CALL ZRP2P_SetPlayTime(int32_t taskId, int32_t startTime, int32_t endTime) {
  return Export(kLockAndInit, kFailed, [&] {
    LOG_INFO("nTaskID: %d, startTime: %d, entTime: %d", taskId, startTime, endTime);
    Registry().SetPlayTime(taskId, startTime, endTime);
    return ZRP2P_OK;
  });
}

// The result depends on the task alone: with null urls, or a task that has no scheduler, nothing
// is set and the host still gets ZRP2P_OK.
int32_t ZRP2P_CALL ZRP2P_SetTaskUrl(int32_t taskId, const char* urls) {
  return Export(kLockAndInit, kFailed, [&] {
    const bool found = Registry().WithTask(taskId, [&](const CTask& task) {
      if (urls && task.GetScheduler()) task.GetScheduler()->SetUrl(urls);
    });
    return found ? ZRP2P_OK : ZRP2P_ERR_FAILED;
  });
}

// A null guid is dropped before any lock is taken, while an empty one is passed on.
void ZRP2P_CALL ZRP2P_SetTaskGUID(int32_t taskId, const char* guid) {
  if (guid) SchedulerExport(taskId, [&](IScheduler& scheduler) { scheduler.SetTaskGUID(guid); });
}

void ZRP2P_CALL ZRP2P_SetIsCharge(int32_t taskId, int32_t isCharge) {
  SchedulerExport(taskId, [&](IScheduler& scheduler) { scheduler.SetCharge(isCharge != 0); });
}

void ZRP2P_CALL ZRP2P_SetTaskCallback(int32_t taskId, ZRP2P_Callback callback, uintptr_t userData) {
  SchedulerExport(taskId, [&](IScheduler& scheduler) { scheduler.SetCallback({{callback, userData}}); });
}

void ZRP2P_CALL ZRP2P_CloseRequest(int32_t taskId, const char* fileName) {
  SchedulerExport(taskId, [&](IScheduler& scheduler) { scheduler.CloseRequest(fileName); });
}

void ZRP2P_CALL ZRP2P_SetRemainTime(int32_t taskId, float seconds) {
  SchedulerExport(taskId, [&](IScheduler& scheduler) { scheduler.SetRemainTime(seconds); });
}

void ZRP2P_CALL ZRP2P_SetTaskStorageMode(int32_t taskId, int32_t mode) {
  Export(kLockAndInit, [&] { Registry().WithCache(taskId, [&](CacheManager& cache) { cache.SetStorageMode(mode); }); });
}

// Despite the name, the code belongs to one task. With kInit alone the API lock is not taken, so
// this does not wait for an export that holds it.
void ZRP2P_CALL ZRP2P_SetGlobalErrorCode(int32_t taskId, int32_t errorCode) {
  Export(kInit, [&] { Registry().WithTask(taskId, [&](CTask& task) { task.SetErrorCode(errorCode); }); });
}

int32_t ZRP2P_CALL ZRP2P_GetGlobalErrorCode(int32_t taskId) {
  // Stays 0 when the library is not initialised or the task is not found, which the host cannot
  // tell from a stored 0.
  int32_t code = 0;
  Export(kInit, [&] { Registry().WithTask(taskId, [&](const CTask& task) { code = task.GetErrorCode(); }); });
  return code;
}

void ZRP2P_CALL ZRP2P_ReleaseTaskMemory(int32_t taskId) {
  Export(kInit, [&] { Registry().WithCache(taskId, &CacheManager::RelaseAllMemory); });
}

void ZRP2P_CALL ZRP2P_ReleaseAllTaskMemory() {
  Export(kInit, [] {
    // An active task keeps the memory of all the tasks, its own and the idle ones.
    if (GlobalInfo::HasActiveTask()) return LOG_INFO("has playing task");
    LOG_INFO("no playing task ,release all task memory");
    Registry().ReleaseAllTaskMemory();
  });
}

void ZRP2P_CALL ZRP2P_ClearChargeVideoInfo() {
  Export(kLockAndInit, [] {
    LOG_INFO("ZRP2P_ClearChargeVideoInfo call");
    Registry().ClearVideoInfo();
  });
}

void ZRP2P_CALL ZRP2P_ClearM3u8(const char* keyId) {
  if (IsEmpty(keyId)) return;
  Export(kInit, [&] {
    LOG_INFO("%s clear m3u8", keyId);
    // The registry knows a video by its full key: the keyId "v1.hd" becomes "v1.hd.hls", just what
    // KeyOfVideo makes of "v1" and "hd".
    Registry().ClearM3u8(std::string(keyId) + ".hls");
  });
}

// Works without Init, because it asks for the lock alone. Each call writes the offline playlist
// anew before it hands out the path.
int32_t ZRP2P_CALL ZRP2P_GetOfflineM3U8Path(const char* keyId, char* buffer, int32_t size, int32_t) {
  if (IsEmpty(keyId) || !buffer) return ZRP2P_ERR_INVALID_ARGUMENT;
  // The lock keeps two writers of the playlist apart.
  return Export(kLock, ZRP2P_ERR_OFFLINE_PLAYLIST, [&] {
    const std::string key = std::string(keyId) + ".hls";
    LOG_INFO("P2PKey: %s", key.c_str());
    if (!WriteOfflineM3u8(key)) return ZRP2P_ERR_OFFLINE_PLAYLIST;
    const std::string path = M3U8::GetOfflineM3u8Path(key);
    // There must be room for the closing zero: a path of 20 characters needs a size of 21. The
    // signed length lets a negative size fail here too. By now the playlist is written, and it
    // stays so when the buffer is too small.
    if (size <= std::ssize(path)) {
      LOG_ERROR("P2PKey: %s, get offline m3u8 failed, no enough space !!!", key.c_str());
      return ZRP2P_ERR_BUFFER_TOO_SMALL;
    }
    *std::ranges::copy(path, buffer).out = '\0';
    LOG_INFO("P2PKey: %s, get offline m3u8 ok, %s", key.c_str(), buffer);
    return ZRP2P_OK;
  });
}

int32_t ZRP2P_CALL ZRP2P_RemoveOfflineCache(const char* vid, const char* format, int32_t reason) {
  if (IsEmpty(vid) || IsEmpty(format)) {
    LOG_ERROR("Invalid param, vid or formatID is empty !!!");
    return ZRP2P_ERR_INVALID_ARGUMENT;
  }
  // The host's two texts are joined to one key here, so this and ZRP2P_DeleteOfflineCache end in
  // the same helper and share its length limit.
  return Export(kLockAndInit, kFailed, [&] { return RemoveOfflineCache(KeyOfVideo(vid, format), reason); });
}

int32_t ZRP2P_CALL ZRP2P_DeleteOfflineCache(const char* keyId, int32_t reason) {
  if (IsEmpty(keyId)) {
    LOG_ERROR("Invalid param, keyid is empty !!!");
    return ZRP2P_ERR_INVALID_ARGUMENT;
  }
  return Export(kLockAndInit, kFailed, [&] { return RemoveOfflineCache(std::string(keyId) + ".hls", reason); });
}
