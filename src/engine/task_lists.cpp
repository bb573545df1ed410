/*
 * Owns the tasks in three lists, for loop, offline and other types, and finds and frees them.
 * Lookups pass over deleted tasks, so a key leads to the successor while the old task waits to be
 * freed. TryDeleteTask runs its passes in order, each judging the cache total and task count that
 * the earlier ones left, and its removals end in Destroy, which settles the cache's type. Freeing
 * runs CTask's destructor, so the caller needs the timer lock as well.
 */
#include "engine/task_lists.h"

#include <algorithm>

#include "base/log.h"
#include "config/global_config.h"
#include "config/shared_state.h"

namespace zrp2p {
namespace {

bool IsStopped(const CTask& task) { return task.GetState() == TaskState::Stopped; }
bool IsDeleted(const CTask& task) { return task.GetState() == TaskState::Deleted; }

template <class Matches>
CTask* Find(const TaskLists::List& list, Matches matches) {
  const auto found = std::ranges::find_if(list, [&](const auto& task) { return !IsDeleted(*task) && matches(*task); });
  return found == list.end() ? nullptr : found->get();
}

CTask* FindById(const TaskLists::List& list, int32_t taskId) {
  return Find(list, [&](const CTask& task) { return task.HasId(taskId); });
}

CTask* FindByKey(const TaskLists::List& list, const std::string& key) {
  return Find(list, [&](const CTask& task) { return task.GetKey() == key; });
}

std::vector<CTask*> Join(std::initializer_list<const TaskLists::List*> lists) {
  std::vector<CTask*> tasks;
  for (const TaskLists::List* list : lists) {
    for (const auto& task : *list) tasks.push_back(task.get());
  }
  return tasks;
}

// Signed, with 0 exactly at the budget. Stopped adverts and prepare tasks go from 0 on, idle
// caches are released only above it.
int64_t BytesOverBudget() { return SharedState::DataTotal() - GlobalConfig::GetMaxCacheSize(); }

}  // namespace

CTask& TaskLists::Add(std::unique_ptr<CTask> task) {
  const ZRP2P_TaskType type = task->GetType();
  List& list = IsLoopType(type) ? m_vLoopTasks : type == ZRP2P_TASK_OFFLINE_DOWNLOAD ? m_vOfflineTasks : m_vTasks;
  // The task lives on the heap, so the reference outlasts any growth of the list.
  return *list.emplace_back(std::move(task));
}

CTask* TaskLists::GetTask(int32_t taskId) const {
  for (const List* list : {&m_vLoopTasks, &m_vTasks, &m_vOfflineTasks}) {
    if (CTask* task = FindById(*list, taskId)) return task;
  }
  return nullptr;
}

CTask* TaskLists::GetLoopTask(int32_t taskId) const { return FindById(m_vLoopTasks, taskId); }

CTask* TaskLists::GetTaskByKey(const std::string& key) const { return FindByKey(m_vTasks, key); }

CTask* TaskLists::GetOfflineTaskByKey(const std::string& key) const { return FindByKey(m_vOfflineTasks, key); }

CTask* TaskLists::GetAnyTaskByKey(const std::string& key) const {
  CTask* task = GetTaskByKey(key);
  return task ? task : GetOfflineTaskByKey(key);
}

std::vector<CTask*> TaskLists::OnlineTasks() const { return Join({&m_vLoopTasks, &m_vTasks}); }

std::vector<CTask*> TaskLists::AllTasks() const { return Join({&m_vLoopTasks, &m_vTasks, &m_vOfflineTasks}); }

void TaskLists::TryDeleteTask() {
  // IsOver covers deleted tasks too, so no later pass has to look for them in this list.
  DestroyIf(m_vLoopTasks, "loop task is delete", &CTask::IsOver);
  DestroyIf(m_vTasks, "live task is delete",
            [](const CTask& task) { return task.GetType() == ZRP2P_TASK_LIVE && IsStopped(task); });
  if (BytesOverBudget() >= 0) {
    DestroyIf(m_vTasks, "Prepare task release", [](const CTask& task) {
      return (task.GetType() == ZRP2P_TASK_ADVERT || IsPrepareType(task.GetType())) && IsStopped(task);
    });
  }

  // Asked again for each task, since each removal shrinks the list: with a maximum of 10 and 12
  // tasks, removal ends after three, at 9.
  const auto tooMany = [this] { return std::ssize(m_vTasks) >= GlobalConfig::MaxTaskNum(); };
  DestroyIf(m_vTasks, "task is too many, Stoped task is delete",
            [&](const CTask& task) { return tooMany() && IsStopped(task); });
  DestroyIf(m_vTasks, "task is too many, Stoped Prepare task is delete",
            [&](const CTask& task) { return tooMany() && IsPrepareType(task.GetType()); });

  if (BytesOverBudget() > 0) ReleaseIdleCaches();
  FreeDeletedTask();
  FreeOfflineTask();
}

// The predicate does the work: it releases the memory of idle caches in list order until the total
// is below the budget. A task itself goes only if its release was not enough and its cache holds
// nothing more in memory or on disk.
void TaskLists::ReleaseIdleCaches() {
  bool enough = false;
  DestroyIf(m_vTasks, "vod task is empty, delete task", [&](const CTask& task) {
    const bool idle = task.GetType() == ZRP2P_TASK_UPLOAD || (task.GetType() == ZRP2P_TASK_VOD && IsStopped(task));
    if (enough || !idle || IsInUse(*task.GetCache())) return false;
    LOG_INFO("release Stoped memory, TaskID: %d, P2PKey: %s", task.GetTaskID(), task.GetKey().c_str());
    CacheManager& cache = *task.GetCache();
    cache.ReleaseMemory(true);
    enough = BytesOverBudget() < 0;
    return !enough && cache.IsMemoryEmpty() && cache.IsDiskCacheEmpty();
  });
}

// Tasks can share one cache, so all lists are searched. An upload task does not count as a user.
bool TaskLists::IsInUse(const CacheManager& cache) const {
  return std::ranges::any_of(AllTasks(), [&](const CTask* task) {
    return task->GetCache() == &cache && !task->IsOver() && task->GetType() != ZRP2P_TASK_UPLOAD;
  });
}

void TaskLists::FreeDeletedTask() {
  DestroyIf(m_vTasks, [](const CTask& task) {
    if (!IsDeleted(task)) return false;
    LOG_INFO("task %s(%d, %d) is deleted, delete it", task.GetKey().c_str(), task.GetTaskID(), task.GetType());
    return true;
  });
}

void TaskLists::FreeOfflineTask() {
  DestroyIf(m_vOfflineTasks, [](const CTask& task) {
    if (!IsDeleted(task)) return false;
    LOG_INFO("offline task %s(%d) is deleted, delete it", task.GetKey().c_str(), task.GetTaskID());
    return true;
  });
}

// Goes around Destroy, so the caches keep their types here.
void TaskLists::DestroyAllTasks() {
  for (List* list : {&m_vTasks, &m_vLoopTasks, &m_vOfflineTasks}) {
    while (!list->empty()) list->pop_back();
  }
}

void TaskLists::DestroyIf(List& list, const std::function<bool(const CTask&)>& doomed) {
  // The index stays put after a removal, because the next task has moved into that place. The
  // predicate thus sees each task once, in order.
  for (size_t i = 0; i < list.size();) {
    if (doomed(*list[i])) {
      Destroy(list, i);
    } else {
      ++i;
    }
  }
}

void TaskLists::DestroyIf(List& list, const char* reason, const std::function<bool(const CTask&)>& doomed) {
  DestroyIf(list, [&](const CTask& task) {
    if (!doomed(task)) return false;
    LOG_INFO("%s, TaskID: %d, P2PKey: %s", reason, task.GetTaskID(), task.GetKey().c_str());
    return true;
  });
}

void TaskLists::Destroy(List& list, size_t index) {
  // Taken out of the list first, so that OnlineTasks below neither counts the task itself nor
  // meets an emptied pointer. It is destroyed on return, after the last use of its cache.
  const std::unique_ptr<CTask> task = std::move(list[index]);
  list.erase(list.begin() + static_cast<ptrdiff_t>(index));
  if (!IsPlayCacheType(task->GetType()) || task->GetType() == ZRP2P_TASK_ADVERT) return;

  // A successor's segments must go on counting as play cache.
  const bool stillPlayed = std::ranges::any_of(OnlineTasks(), [&](const CTask* other) {
    return other->GetCache() == task->GetCache() && IsPlayCacheType(other->GetType());
  });
  if (!stillPlayed) task->GetCache()->ClearCacheType(VFS::kTypeCache);
}

// Tasks that share a cache yield it once, and those without one yield nothing.
std::set<CacheManager*> CachesOf(const std::vector<CTask*>& tasks) {
  std::set<CacheManager*> caches;
  for (const CTask* task : tasks) caches.insert(task->GetCache());
  caches.erase(nullptr);
  return caches;
}

}  // namespace zrp2p
