// The registry's life between Start and Shutdown: its tick, other players' requests and the disk store's load.
#include "base/log.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "engine/diagnostic_feed.h"
#include "engine/task_manager.h"
#include "http/server_config.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/peer_server.h"
#include "store/cache/cache_factory.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

using publiclib::TimerThread;

bool MayUpload() {
  if (!GlobalConfig::VodUploadEnable() || !GlobalInfo::IsP2PAllowedByNetwork()) return false;
  return !GlobalInfo::IsMobilePlatform() || (IsAppVisible() && GlobalInfo::HasActiveTask());
}

}  // namespace

void TaskManager::Start() {
  SetRegistryListener(this);
  m_timer.Start();
  InitVFS();
}

void TaskManager::Shutdown() {
  SetRegistryListener(nullptr);
  m_timer.Stop();
  // What a download has finished during the load is still only in memory.
  const bool hasDownloads = [this] {
    const std::lock_guard lock(m_lock);
    return m_tasks.HasOfflineTasks();
  }();
  if (hasDownloads) m_store.WaitUntilLoaded();
  {
    const auto timerLock = TimerThread::Lock();
    const std::lock_guard lock(m_lock);
    m_tasks.DestroyAllTasks();
    m_loop.ResetLoopInfo();
    m_upkeep.Reset();
    m_fileIDs = {};
    DiagnosticFeed::Instance().Close();
  }
  m_store.UnloadVFS();
  m_timer.ClearEvents();
}

// The steps that need the tasks are skipped rather than kept waiting by a host thread.
void TaskManager::OnTimer(int32_t fireCount) {
  const auto every = [fireCount](int32_t interval) { return fireCount % interval == 0; };

  SharedState::AdvRemainTime.Update([](int32_t seconds) { return std::max(seconds - 1, 0); });
  m_upkeep.CheckAppState();
  if (const std::unique_lock lock(m_lock, std::try_to_lock); lock) {
    Upkeep::UpdateRunningFlags(m_tasks);
    Upkeep::UpdateUploadChannels(m_tasks);
  }
  if (every(GlobalConfig::VFSDeleteFileInterval())) Upkeep::FreeLocalCache();
  if (every(GlobalConfig::MemoryAjustInterval())) {
    if (const std::unique_lock lock(m_lock, std::try_to_lock); lock) {
      m_upkeep.UpdateMemoryTotals(m_tasks);
      m_tasks.TryDeleteTask();
    }
  }
  if (fireCount == GlobalConfig::ReportInterval() && GlobalConfig::ReportStorageDevices()) Upkeep::OnInitInfoReport();
  if (fireCount > 0 && every(GlobalConfig::ServerReportInterval())) {
    Upkeep::ReportPeerServerStatus();
    const std::lock_guard lock(m_lock);
    m_upkeep.ReportUploadStatus(m_tasks);
  }
  if (every(GlobalConfig::QueryConfigInterval())) ServerConfig::Instance().Update();
  ReportFileIDs();
}

void TaskManager::PostPeerReq(PeerPacket request) { m_timer.PostEvent(&TaskManager::OnPeerReq, std::move(request)); }

void TaskManager::OnPeerReq(const PeerPacket& request) {
  if (!MayUpload()) return;
  IScheduler* scheduler = nullptr;
  {
    const std::lock_guard lock(m_lock);
    const CTask* task = m_tasks.GetAnyTaskByKey(request.head.key);
    if (!task) task = CreateUploadTask(request);
    if (task) scheduler = task->GetScheduler();
  }
  // The timer lock keeps the scheduler alive, so the player's reads need not wait for the answer.
  if (scheduler) scheduler->OnPeerReq(request);
}

// The key is a stranger's, so only what is stored here can have a task.
CTask* TaskManager::CreateUploadTask(const PeerPacket& request) {
  const std::string& key = request.head.key;
  if (!VFS::IsValidKey(key) || !VFS::HasResource(key)) return nullptr;
  if (!PeerDataDispatcher::AdmitUploadChannel(request)) return nullptr;

  CTask* task = AddTask({ZRP2P_TASK_UPLOAD, GenerateTaskID(ZRP2P_TASK_UPLOAD), key});
  if (task) {
    LOG_INFO("new upload task ok, taskID: %d, p2pkey: %s", task->GetTaskID(), key.c_str());
  } else {
    LOG_ERROR("new upload task %s failed !!!", key.c_str());
  }
  return task;
}

// The saves write files, so they happen outside the registry's lock, which every read of a player takes. Each cache is
// held by a reference of its own meanwhile, and outlives a task that is deleted. Only on-demand caches keep segments on
// disk, and the factory shares each of them by its key.
void TaskManager::CheckSaveToFile() {
  LOG_INFO("check save to file");
  std::vector<CacheFactory::Reference> caches;
  {
    const std::lock_guard lock(m_lock);
    for (CacheManager* cache : CachesOf(m_tasks.AllTasks())) {
      CacheFactory::Reference shared = CacheFactory::GetInstance().GetCacheManager(cache->GetKey());
      if (shared.get() == cache) caches.push_back(std::move(shared));
    }
  }
  for (const CacheFactory::Reference& cache : caches) cache->SaveAllTsToFile();
}

void TaskManager::AnnounceStoredFiles() {
  m_timer.PushEvent([this, fileIds = GetFileIDFromVFS()] {
    m_fileIDs = FileIDBacklog(fileIds);
    ReportFileIDs();
  });
}

void TaskManager::PostReportFileIDs() { m_timer.PostEvent(&TaskManager::ReportFileIDs); }

void TaskManager::ReportFileIDs() {
  m_fileIDs.Report([](const std::vector<std::string>& batch, bool isFirst) {
    PeerServer& tracker = PeerServer::Instance();
    return tracker.IsLoggedIn() && tracker.ReportResource(batch, {}, isFirst) == kPsOk;
  });
}

}  // namespace zrp2p
