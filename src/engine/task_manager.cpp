// The registry's operations for the host. Those that the library's own threads set off are in task_manager_events.cpp.
#include "engine/task_manager.h"

#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/singleton.h"
#include "engine/video_info.h"
#include "store/cache/cache_factory.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

using publiclib::TimerThread;

// GenerateTaskID numbers the tasks of type t from (t + 1) * 100000 up: with the counter at 7, type
// 0 gets 100007 and type 2 gets 300007. Without the 1 added, type 0 would get the bare counter.
constexpr uint32_t kIdsPerType = 100000;
constexpr uint32_t kLiveIdBase = 80000;

// Both tests are needed, since a download without an error is of no more use once its URLs have
// run out. A task that fails either one is replaced by the callers that create tasks.
bool IsReusable(const CTask& task) { return task.CheckDownloadStatus(false) == ZRP2P_OK && task.IsUrlValid(); }

// A video that is about to play, or playing, needs no preparing.
bool MakesPrepareNeedless(const CTask& old, ZRP2P_TaskType newType, int32_t newId) {
  // Only a VOD task that is not over counts, so a prepare request may still take over another
  // prepare task or a VOD task that has ended. On true the callers answer ZRP2P_ERR_FAILED and
  // leave the old task untouched.
  if (old.GetType() != ZRP2P_TASK_VOD || old.IsOver() || !IsPrepareType(newType)) return false;
  LOG_INFO("vod task(%d) is ready, ignore prepare task(%d), prepare type: %d", old.GetTaskID(), newId, newType);
  return true;
}

}  // namespace

bool IsKeyUsable(ZRP2P_TaskType type, const std::string& key) {
  // The key matters only to types that name a resource on disk with it; the others pass with
  // whatever key they have.
  if (!UsesDiskStore(type) || VFS::IsValidKey(key)) return true;
  LOG_ERROR("P2PKey: %s cannot name a stored resource", key.c_str());
  return false;
}

TaskManager& TaskManager::Instance() { return publiclib::Singleton<TaskManager>(); }

int32_t TaskManager::GenerateTaskID(ZRP2P_TaskType type) {
  // Upload tasks share one fixed id and use up no number. OnPeerReq finds them by key, so the id
  // need not tell them apart.
  if (type == ZRP2P_TASK_UPLOAD) return ZRP2P_UPLOAD_TASK_ID;
  return static_cast<int32_t>((static_cast<uint32_t>(type) + 1) * kIdsPerType + ++m_nIdCounter);
}

// Draws on the same atomic counter as GenerateTaskID, so both can be called without a lock. A
// counter of 7 gives 80007 here.
int32_t TaskManager::GenerateLiveTaskID() { return static_cast<int32_t>(kLiveIdBase + ++m_nIdCounter); }

int32_t TaskManager::NewTask(const TaskRequest& request) {
  LOG_INFO("lpszP2PKey: %s, taskID: %d, taskType: %d", request.key.c_str(), request.taskId, request.type);
  // Ids below 1 are refused because ReuseValidTask answers 0 for "no such task" and failures are
  // -1, so the host could not tell such an id from those answers.
  if (request.taskId < 1 || !IsKeyUsable(request.type, request.key)) return ZRP2P_ERR_FAILED;
  // The timer lock must come first, as the timer's callbacks hold it when they take the registry's
  // lock. Taking the two the other way round could deadlock with them.
  const auto timerLock = TimerThread::Lock();
  const std::lock_guard lock(m_lock);
  // A host that makes its own ids may use one again, and a task that stayed to serve peers would still answer to it.
  if (CTask* old = m_tasks.GetTask(request.taskId); old && old->IsOver()) old->MarkDeleted();
  return request.type == ZRP2P_TASK_OFFLINE_DOWNLOAD ? CreateOfflineTask(request) : CreateOnlineTask(request);
}

// Gives three kinds of answer: the new id when the old task was taken over, 0 when the host has to
// call NewTask, and ZRP2P_ERR_FAILED when a playing video makes the prepare request pointless.
int32_t TaskManager::ReuseValidTask(ZRP2P_TaskType type, int32_t taskId, const std::string& key) {
  const auto timerLock = TimerThread::Lock();
  const std::lock_guard lock(m_lock);
  if (!HasValidTask(type, key)) return 0;
  // Cannot be null: HasValidTask has just made the same lookup, and the locks have been held
  // since.
  CTask* task = GetPredecessor(type, key);
  if (MakesPrepareNeedless(*task, type, taskId)) return ZRP2P_ERR_FAILED;
  task->Reuse({type, taskId, key});
  return taskId;
}

bool TaskManager::HasValidTask(ZRP2P_TaskType type, const std::string& key) const {
  const CTask* task = GetPredecessor(type, key);
  if (!task) return false;
  if (!IsReusable(*task)) {
    LOG_INFO("keyid: %s has invalid task, nTaskID: %d, errCode: %d", key.c_str(), task->GetTaskID(),
             task->CheckDownloadStatus(false));
    return false;
  }
  LOG_INFO(" p2pkey: %s, has valid task, taskID: %d", key.c_str(), task->GetTaskID());
  return true;
}

// The task that a new one of this type would reuse or replace.
CTask* TaskManager::GetPredecessor(ZRP2P_TaskType type, const std::string& key) const {
  // Offline downloads are matched only among themselves, so a download and a playing task of the
  // same key can exist side by side.
  if (type == ZRP2P_TASK_OFFLINE_DOWNLOAD) return m_tasks.GetOfflineTaskByKey(key);
  // Null makes CreateOnlineTask add a further task for these types, whatever the key already has.
  if (IsLoopType(type) || type == ZRP2P_TASK_LIVE || type == ZRP2P_TASK_OFFLINE_PLAY) return nullptr;
  CTask* task = m_tasks.GetTaskByKey(key);
  // The lookup by key may come upon a live task, which a request of another type must neither
  // reuse nor mark as deleted.
  return task && task->GetType() != ZRP2P_TASK_LIVE ? task : nullptr;
}

int32_t TaskManager::CreateOnlineTask(const TaskRequest& request) {
  const char* key = request.key.c_str();
  if (CTask* old = GetPredecessor(request.type, request.key)) {
    LOG_INFO("keyid: %s is already exist old nTaskID: %d, old taskType: %d, new taskID: %d, new TaskType: %d", key,
             old->GetTaskID(), old->GetType(), request.taskId, request.type);
    // Has to come before the reuse below, or a healthy task that is playing would be turned over
    // to the prepare request.
    if (MakesPrepareNeedless(*old, request.type, request.taskId)) return ZRP2P_ERR_FAILED;
    if (IsReusable(*old)) {
      old->Reuse(request);
      return request.taskId;
    }
    LOG_INFO(
        "keyid: %s is already exist, but download error or video info over time limit, delete old task, nTaskID: %d, "
        "errCode: %d",
        key, old->GetTaskID(), old->CheckDownloadStatus(false));
    // This only hides the task from lookups, so the new one can take over the key at once. The
    // object itself goes later, when TryDeleteTask runs on the timer.
    old->MarkDeleted();
  }
  const bool added = AddTask(request) != nullptr;
  LOG_INFO("lpszP2PKey: %s, taskID: %d, taskType: %d, new task %s", key, request.taskId, request.type,
           added ? "sucess" : "failed");
  return added ? request.taskId : ZRP2P_ERR_FAILED;
}

// Needs no check for needless prepare requests, unlike CreateOnlineTask, since the predecessor of
// an offline download is itself taken from the offline list.
int32_t TaskManager::CreateOfflineTask(const TaskRequest& request) {
  const char* key = request.key.c_str();
  if (CTask* old = GetPredecessor(request.type, request.key)) {
    if (IsReusable(*old)) {
      LOG_INFO("keyid: %s is already exist, use old offline task, old nTaskID: %d, new nTaskID: %d", key,
               old->GetTaskID(), request.taskId);
      old->Reuse(request);
      return request.taskId;
    }
    LOG_INFO(
        "keyid: %s is already exist, but download error or video info over time limit, delete old offline task, "
        "nTaskID: %d, errCode: %d",
        key, old->GetTaskID(), old->CheckDownloadStatus(false));
    old->MarkDeleted();
  }
  if (!AddTask(request)) {
    LOG_INFO("P2PKey: %s, new task failed !!!", key);
    return ZRP2P_ERR_FAILED;
  }
  LOG_INFO("P2PKey: %s, taskID: %d, new task sucess", key, request.taskId);
  return request.taskId;
}

// The lists own the task, and the pointer returned is only borrowed: it may be used as long as the
// locks are held.
CTask* TaskManager::AddTask(const TaskRequest& request) {
  CTask* task = nullptr;
  publiclib::RunGuarded("creating a task", [&] {
    // The pointer is set only after the constructor and Add have both succeeded, so it is still
    // null after a failure, and the callers take null as that.
    task = &m_tasks.Add(request.type == ZRP2P_TASK_OFFLINE_PLAY
                            ? std::make_unique<HLSOfflinePlayTask>(request, m_readPattern)
                            : std::make_unique<CTask>(request, m_readPattern));
  });
  return task;
}

bool TaskManager::StartTask(int32_t taskId) {
  bool started = false;
  WithTask(taskId, [&](CTask& task) {
    // The id is held before the start, as the counterpart of ReleaseId in StopTask and DelTask,
    // which go on to stop the task only when that call gives true.
    task.HoldId(taskId);
    started = task.Start();
  });
  return started;
}

void TaskManager::StopTask(int32_t taskId) {
  const std::lock_guard lock(m_lock);
  // The id of any loop task counts as the loop itself: stopping one resets the playback of the
  // whole loop and does not call Stop on the task.
  if (IsLoopPlayID(taskId)) {
    LOG_INFO("reset loop info, nTaskID: %d.", taskId);
    m_loop.ResetLoopInfo();
  } else if (CTask* task = m_tasks.GetTask(taskId)) {
    LOG_INFO("stop task, nTaskID: %d.", taskId);
    if (task->ReleaseId(taskId)) task->Stop();
  }
}

// Takes only the registry's lock, which is enough because nothing is destroyed here: the task is
// stopped and at most marked. Destroying it would need the timer lock as well.
void TaskManager::DelTask(int32_t taskId) {
  const std::lock_guard lock(m_lock);
  CTask* task = m_tasks.GetTask(taskId);
  if (!task || !task->ReleaseId(taskId)) return;
  task->Stop();
  // A task that has told the tracker of its files stays to serve them.
  if (task->GetScheduler() && task->GetScheduler()->HasTorrentFiles()) return;
  LOG_INFO("delete task, key: %s, taskID: %d, type: %d", task->GetKey().c_str(), taskId, task->GetType());
  task->MarkDeleted();
}

// The lock is not recursive, so `visit` must not call back into a registry operation that takes
// it. The reference is good only during the visit.
bool TaskManager::WithTask(int32_t taskId, const std::function<void(CTask&)>& visit) {
  const std::lock_guard lock(m_lock);
  CTask* task = m_tasks.GetTask(taskId);
  if (task) visit(*task);
  return task != nullptr;
}

void TaskManager::WithScheduler(int32_t taskId, const std::function<void(IScheduler&)>& visit) {
  WithTask(taskId, [&](const CTask& task) {
    if (task.GetScheduler()) visit(*task.GetScheduler());
  });
}

void TaskManager::WithCache(int32_t taskId, const std::function<void(CacheManager&)>& visit) {
  WithTask(taskId, [&](const CTask& task) {
    if (task.GetCache()) visit(*task.GetCache());
  });
}

// Called under the lock.
template <class Read>
int32_t TaskManager::ReadTask(int32_t taskId, Read read) {
  CTask* task = m_tasks.GetTask(taskId);
  if (!task) return ZRP2P_ERR_FAILED;
  // What offline play does not find may yet turn up while the disk store is loading.
  const bool mayTurnUp = task->GetType() == ZRP2P_TASK_OFFLINE_PLAY && m_store.IsLoading();
  // Whether the store is loading was asked before this read on purpose. If the load ends while the
  // read is under way, a miss still counts as "not yet"; asked afterwards, it would be reported as
  // final.
  const int32_t result = read(*task);
  // While the store loads, ZRP2P_ERR_FAILED from an offline-play task becomes 0, so the player can
  // ask again. Other results pass unchanged.
  return result == ZRP2P_ERR_FAILED && mayTurnUp ? 0 : result;
}

int32_t TaskManager::GetM3U8(int32_t taskId, std::span<char> buffer) {
  const std::lock_guard lock(m_lock);
  if (IsLoopPlayID(taskId)) return m_loop.GetLoopM3u8(buffer);
  // Only logs; ReadTask looks the task up again and gives the failure.
  if (!m_tasks.GetTask(taskId)) LOG_ERROR("task is null, taskID: %d", taskId);
  return ReadTask(taskId, [&](const CTask& task) { return task.GetM3U8(buffer); });
}

int32_t TaskManager::GetTsSize(int32_t taskId, std::string_view fileName) {
  const std::lock_guard lock(m_lock);
  if (IsLoopPlayID(taskId)) return m_loop.GetLoopTsSize(fileName, taskId);
  return ReadTask(taskId, [&](CTask& task) { return task.GetTsSize(fileName); });
}

int32_t TaskManager::ReadTsData(int32_t taskId, std::string_view fileName, int32_t offset, MutableByteSpan buffer) {
  // Set before the lock is taken, which the atomic allows, and also when the read then fails.
  // SetPlayerState and GetCurrentPlayCDNURL go by this id.
  SetCurrentReadTask(taskId);
  const std::lock_guard lock(m_lock);
  if (IsLoopPlayID(taskId)) return m_loop.ReadLoopTsData(fileName, offset, buffer);
  return ReadTask(taskId, [&](CTask& task) { return task.ReadTsData(fileName, offset, buffer); });
}

void TaskManager::SetPlayerState(int32_t state) {
  WithScheduler(m_nReadTaskID, [&](IScheduler& scheduler) { scheduler.SetPlayerState(state); });
}

std::optional<std::string> TaskManager::GetCurrentPlayCDNURL() {
  const auto timerLock = TimerThread::Lock();
  const std::lock_guard lock(m_lock);
  // Copied once, because a read on another thread may change it at any moment; the lookup and the
  // log then speak of the same task.
  const int32_t taskId = m_nReadTaskID;
  const CTask* task = m_tasks.GetTask(taskId);
  if (!task || task->IsOver()) {
    LOG_INFO("no task or task is stopped, nTaskID: %d", taskId);
    return std::nullopt;
  }
  return task->GetScheduler() ? std::optional(task->GetScheduler()->GetCurrentUrl()) : std::nullopt;
}

void TaskManager::SetPlayTime(int32_t taskId, int32_t startTime, int32_t endTime) {
  const std::lock_guard lock(m_lock);
  const CTask* task = m_tasks.GetTask(taskId);
  IScheduler* scheduler = task ? task->GetScheduler() : nullptr;
  if (!scheduler) return;
  scheduler->SetPlayStartRange(startTime);
  scheduler->SetPlayEndRange(endTime);
  if (task->GetType() == ZRP2P_TASK_LOOP) m_loop.SetStartTime(startTime);
  // Only a task whose playlist came inside a document goes on to look for the task it takes over
  // from.
  if (scheduler->GetDownloadType() != CVideoInfo::kPlaylistInDocument) return;

  // The player is changing format: the task of the old one need not download past this point.
  for (const auto& other : m_tasks.OtherTasks()) {
    IScheduler* running = other->GetScheduler();
    // Tasks of one video in different formats are recognised by their equal file id. Only the
    // first one running is cut short: with a startTime of 600, its range now ends at 600.
    if (other.get() != task && other->GetFileID() == task->GetFileID() && running && running->IsRunning()) {
      return running->UpdatePlayEndRange(startTime);
    }
  }
}

// Zero also stands for a busy lock, an unknown id and a task without a scheduler, so it does not
// prove that a download has stalled.
int32_t TaskManager::GetTaskSpeed(int32_t taskId) {
  const std::unique_lock lock(m_lock, std::try_to_lock);
  if (!lock) {
    LOG_INFO("try lock failed nTaskID: %d.", taskId);
    return 0;
  }
  const CTask* task = m_tasks.GetTask(taskId);
  return task && task->GetScheduler() ? task->GetScheduler()->GetSpeedKB() : 0;
}

void TaskManager::ReleaseAllTaskMemory() {
  const std::lock_guard lock(m_lock);
  // Offline downloads are left out: while the disk store loads, what they have finished may exist
  // only in memory. CachesOf keeps a shared cache from being released twice.
  for (CacheManager* cache : CachesOf(m_tasks.OnlineTasks())) cache->RelaseAllMemory();
}

void TaskManager::ClearVideoInfo() {
  LOG_INFO("ClearVideoInfo() call");
  const std::lock_guard lock(m_lock);
  for (CTask* task : m_tasks.OnlineTasks()) {
    if (!task->GetScheduler() || !task->GetScheduler()->IsCharge()) continue;
    LOG_INFO("clear %s, TaskID: %d, P2PKey: %s", IsLoopType(task->GetType()) ? "loop task" : "task", task->GetTaskID(),
             task->GetKey().c_str());
    task->MarkDeleted();
    // The cache can still be reached after MarkDeleted, since the task lives on until the timer
    // destroys it.
    task->GetCache()->ClearM3u8();
  }
}

void TaskManager::ClearM3u8(const std::string& key) {
  const std::lock_guard lock(m_lock);
  const CTask* task = m_tasks.GetAnyTaskByKey(key);
  if (task && task->GetCache()) task->GetCache()->ClearM3u8();
}

int32_t TaskManager::RemoveOfflineCache(const std::string& key) {
  const std::lock_guard lock(m_lock);
  const uint64_t startTime = GetTickCountMs();
  // The type on disk is changed first. If that fails, the cache in memory is left alone, so both
  // still count as a download.
  if (VFS::SetResourceType(key, VFS::kTypeCache, VFS::TypeMode::Replace) != VFS::kOk) {
    LOG_ERROR("set %s offline type to cache failed !!!", key.c_str());
    return ZRP2P_ERR_REMOVE_OFFLINE;
  }
  // A cache that still counted as a download's would mark the resource and the clips that it saves as one again, out of
  // the eviction's reach, also while the download goes on, or after its task has gone while a save holds the cache.
  if (const CacheFactory::Reference cache = CacheFactory::GetInstance().GetCacheManager(key)) {
    cache->TurnDownloadIntoCache();
  }
  LOG_INFO("set %s offline type to cache ok, elapse: %d ms", key.c_str(), ElapsedMs(startTime));
  return ZRP2P_OK;
}

}  // namespace zrp2p
