#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "engine/read_pattern.h"
#include "engine/scheduler.h"
#include "engine/task_type.h"
#include "store/cache/cache_factory.h"

namespace zrp2p {

enum class TaskState { New = 0, Running = 1, Stopped = 3, Deleted = 4 };

// What a task is made from.
struct TaskRequest {
  ZRP2P_TaskType type = ZRP2P_TASK_VOD;
  int32_t taskId = 0;
  std::string key;
  std::string urls;
  std::string videoInfo;
};

// One download of one resource: a reference to its cache, and the scheduler that fills it. The type decides whether
// there is either. Guarded by the registry's lock; Reuse and the destructor also need the timer lock.
//
// A read gives a length, 0 for "not yet", or one of the public header's results. When it finds the task stopped or
// failed it also tells the task's callback.
class CTask {
 public:
  CTask(const TaskRequest& request, ReadPattern& readPattern);
  CTask(const CTask&) = delete;
  CTask& operator=(const CTask&) = delete;
  virtual ~CTask() = default;

  virtual bool Start();
  void Stop();
  // No id finds the task afterwards, and it downloads no more.
  void MarkDeleted();
  // Takes the request's id and type, and its URLs and document unless it has no URLs. The task counts as new again.
  void Reuse(const TaskRequest& request);

  bool HasId(int32_t taskId) const { return taskId == m_nTaskID || m_setTaskIDs.contains(taskId); }
  // A player that starts the task again holds it again.
  void HoldId(int32_t taskId);
  // True when the task is not held under another id.
  bool ReleaseId(int32_t taskId);

  int32_t GetM3U8(std::span<char> buffer) const;
  int32_t GetM3U8PartTs(int32_t first, int32_t current, std::span<char> buffer) const;
  int32_t GetM3U8PartHeadTs(int32_t first, int32_t count, std::span<char> buffer) const;
  int32_t GetTsSize(std::string_view fileName);
  int32_t ReadTsData(std::string_view fileName, int32_t offset, MutableByteSpan buffer);

  // 0 while all is well.
  int32_t CheckDownloadStatus(bool notify) const;
  bool IsUrlValid() const;

  int32_t GetTaskID() const { return m_nTaskID; }
  ZRP2P_TaskType GetType() const { return m_type; }
  TaskState GetState() const { return m_state; }
  bool IsOver() const { return m_state == TaskState::Stopped || m_state == TaskState::Deleted; }
  const std::string& GetKey() const { return m_strKey; }
  std::string GetFileID() const { return m_strKey.substr(0, m_strKey.find('.')); }
  const std::string& GetVideoInfo() const { return m_strVideoInfo; }
  // Either may be null, but a task with a scheduler has a cache.
  IScheduler* GetScheduler() const { return m_pScheduler.get(); }
  CacheManager* GetCache() const { return m_pCache.get(); }

  int32_t GetErrorCode() const { return m_nErrorCode; }
  void SetErrorCode(int32_t code) { m_nErrorCode = code; }

 private:
  void SetTaskID(int32_t taskId, bool keep);
  int32_t PlaylistResult(int32_t length) const;
  void FetchIfMissing(std::string_view fileName);

  ReadPattern& m_readPattern;
  const std::string m_strKey;
  const uint64_t m_nCreateTime;
  ZRP2P_TaskType m_type;
  int32_t m_nTaskID = 0;
  std::set<int32_t> m_setTaskIDs;  // those that on-demand players still hold
  TaskState m_state = TaskState::New;
  std::string m_strVideoInfo;
  int32_t m_nLastReadSequence = -1;
  int32_t m_nErrorCode = 0;  // the host's own
  const CacheFactory::Reference m_pCache;
  const std::unique_ptr<IScheduler> m_pScheduler;
};

// Plays what the disk store holds. It has no scheduler, so there is nothing to start or stop.
class HLSOfflinePlayTask : public CTask {
 public:
  using CTask::CTask;

  bool Start() override { return true; }
};

}  // namespace zrp2p
