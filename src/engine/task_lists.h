#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/task.h"

namespace zrp2p {

// The tasks, by kind and in the order of their creation. Guarded by the registry's lock; whatever destroys tasks also
// needs the timer lock.
class TaskLists {
 public:
  using List = std::vector<std::unique_ptr<CTask>>;

  CTask& Add(std::unique_ptr<CTask> task);

  // These give null when there is no such task. A deleted task is never found.
  CTask* GetTask(int32_t taskId) const;
  CTask* GetLoopTask(int32_t taskId) const;
  CTask* GetTaskByKey(const std::string& key) const;
  CTask* GetOfflineTaskByKey(const std::string& key) const;
  // Either of the last two.
  CTask* GetAnyTaskByKey(const std::string& key) const;

  const List& LoopTasks() const { return m_vLoopTasks; }
  // Neither loop tasks nor offline downloads.
  const List& OtherTasks() const { return m_vTasks; }
  // All but the offline downloads.
  std::vector<CTask*> OnlineTasks() const;
  std::vector<CTask*> AllTasks() const;
  bool HasOfflineTasks() const { return !m_vOfflineTasks.empty(); }

  // Destroys the tasks that are done with, and more when the task count or the cache budget is exceeded.
  void TryDeleteTask();
  void DestroyAllTasks();

 private:
  // Goes through the list in order; `doomed` sees the list without the tasks destroyed so far.
  void DestroyIf(List& list, const std::function<bool(const CTask&)>& doomed);
  void DestroyIf(List& list, const char* reason, const std::function<bool(const CTask&)>& doomed);
  void Destroy(List& list, size_t index);
  void ReleaseIdleCaches();
  // By a task that plays or downloads, or is about to.
  bool IsInUse(const CacheManager& cache) const;
  void FreeDeletedTask();
  void FreeOfflineTask();

  List m_vLoopTasks;
  List m_vTasks;
  List m_vOfflineTasks;
};

// Each cache once, though tasks share them.
std::set<CacheManager*> CachesOf(const std::vector<CTask*>& tasks);

}  // namespace zrp2p
