#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/timer.h"
#include "engine/loop_playback.h"
#include "engine/store_loader.h"
#include "engine/stored_file_ids.h"
#include "engine/task_lists.h"
#include "engine/upkeep.h"
#include "p2p/registry_listener.h"

namespace zrp2p {

// False, with an error in the log, when the type uses the disk store and the store refuses the key.
bool IsKeyUsable(ZRP2P_TaskType type, const std::string& key);

// The task registry: the owner of every task. Any thread may call it. Each operation takes the registry's lock, and
// first the timer lock where it needs that; the player's reads do not. An operation on an unknown id does nothing and
// gives the failure that the public header names.
class TaskManager final : private RegistryListener {
 public:
  static TaskManager& Instance();

  // Starts the tick, takes other players' requests and loads the disk store.
  void Start();
  // Undoes Start and InitVFS and destroys every task. It joins the store's thread, so the caller holds no lock.
  void Shutdown();
  void InitVFS() { m_store.InitVFS(); }

  int32_t GenerateTaskID(ZRP2P_TaskType type);
  int32_t GenerateLiveTaskID();
  // The request's id, or -1. A healthy task of the key is reused and any other replaced, except by a loop, live or
  // offline-play task, of which a key may have several.
  int32_t NewTask(const TaskRequest& request);
  // Reuses a healthy task of the key, which keeps its URLs and its document. As NewTask, but 0 when there is none.
  int32_t ReuseValidTask(ZRP2P_TaskType type, int32_t taskId, const std::string& key);

  bool StartTask(int32_t taskId);
  void StopTask(int32_t taskId);
  void DelTask(int32_t taskId);

  // Run `visit` under the registry's lock, when there is something to visit. A visitor that needs the timer lock
  // has its caller take that first.
  bool WithTask(int32_t taskId, const std::function<void(CTask&)>& visit);
  void WithScheduler(int32_t taskId, const std::function<void(IScheduler&)>& visit);
  void WithCache(int32_t taskId, const std::function<void(CacheManager&)>& visit);

  int32_t GetM3U8(int32_t taskId, std::span<char> buffer);
  int32_t GetTsSize(int32_t taskId, std::string_view fileName);
  int32_t ReadTsData(int32_t taskId, std::string_view fileName, int32_t offset, MutableByteSpan buffer);
  void SetCurrentReadTask(int32_t taskId) { m_nReadTaskID = taskId; }
  // These two are about the task that was read last.
  void SetPlayerState(int32_t state);
  std::optional<std::string> GetCurrentPlayCDNURL();

  void SetPlayTime(int32_t taskId, int32_t startTime, int32_t endTime);
  // KB per second. It does not wait for the lock.
  int32_t GetTaskSpeed(int32_t taskId);

  void ReleaseAllTaskMemory();
  // Deletes the tasks of paid videos, with their saved playlists.
  void ClearVideoInfo();
  void ClearM3u8(const std::string& key);
  int32_t RemoveOfflineCache(const std::string& key);

 private:
  // These five are called under both locks.
  bool HasValidTask(ZRP2P_TaskType type, const std::string& key) const;
  CTask* GetPredecessor(ZRP2P_TaskType type, const std::string& key) const;
  int32_t CreateOfflineTask(const TaskRequest& request);
  int32_t CreateOnlineTask(const TaskRequest& request);
  CTask* AddTask(const TaskRequest& request);

  bool IsLoopPlayID(int32_t taskId) const { return taskId == ZRP2P_LOOP_PLAY_ID || m_tasks.GetLoopTask(taskId); }
  template <class Read>
  int32_t ReadTask(int32_t taskId, Read read);

  void OnTimer(int32_t fireCount);
  void PostPeerReq(PeerPacket request) override;
  void PostReportFileIDs() override;
  size_t PendingEvents() const override { return m_timer.PendingEvents(); }
  void OnPeerReq(const PeerPacket& request);
  CTask* CreateUploadTask(const PeerPacket& request);
  void CheckSaveToFile();
  void AnnounceStoredFiles();
  void ReportFileIDs();

  std::atomic<uint32_t> m_nIdCounter = 0;
  std::atomic<int32_t> m_nReadTaskID = 0;

  std::mutex m_lock;  // guards the next three, and every task
  ReadPattern m_readPattern;
  TaskLists m_tasks;
  LoopPlayback m_loop{m_tasks.LoopTasks()};

  // Guarded by the timer lock.
  Upkeep m_upkeep;
  FileIDBacklog m_fileIDs;

  publiclib::TimerT<TaskManager> m_timer{this, &TaskManager::OnTimer, 1000};
  StoreLoader m_store{[this] { CheckSaveToFile(); }, [this] { AnnounceStoredFiles(); }};
};

}  // namespace zrp2p
