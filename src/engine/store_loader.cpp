/*
 * Starts at most one load of the disk store per directory between unloads, and tracks which loads
 * have not ended. InitVFS enters the directory in both sets; the load's callback or a failed start
 * takes it out of the loading set through EndLoad, which wakes the waiters. The requested set
 * outlives the load, so a directory that failed is not tried again before UnloadVFS.
 */
#include "engine/store_loader.h"

#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "config/global_info.h"
#include "store/vfs/vfs.h"

namespace zrp2p {

void StoreLoader::InitVFS() {
  const std::string root = GlobalInfo::VideoDir();
  {
    const std::lock_guard lock(m_lock);
    if (root.empty() || !m_setRequested.insert(root).second) return;
    // Entered before LoadVFS, so that the callback, however early, finds it to erase.
    m_setLoading.insert(root);
  }

  VFS::Result result = VFS::kLoadFailed;
  publiclib::RunGuarded("loading the disk store", [&] {
    result = VFS::LoadVFS(root, GlobalInfo::PlatformId(),
                          [this, root, startTime = GetTickCountMs()](const std::string&, int32_t loadResult) {
                            OnLoadVFSCallback(root, loadResult, startTime);
                          });
  });
  if (result == VFS::kOk) {
    LOG_INFO("init vfs thread ok, path = %s", root.c_str());
  } else {
    LOG_ERROR("init vfs thread failed, rc = %d", result);
    EndLoad(root);
  }
}

void StoreLoader::OnLoadVFSCallback(const std::string& root, int32_t result, uint64_t startTime) {
  LOG_INFO("load vfs callback, errCode = %d, path = %s, elpase = %d ms", result, root.c_str(), ElapsedMs(startTime));
  if (result == VFS::kOk) publiclib::RunGuarded("catching up with the disk store", m_catchUp);
  EndLoad(root);
  if (result == VFS::kOk) m_announce();
}

void StoreLoader::EndLoad(const std::string& root) {
  const std::lock_guard lock(m_lock);
  m_setLoading.erase(root);
  m_loadEnded.notify_all();
}

bool StoreLoader::IsLoading() const {
  const std::lock_guard lock(m_lock);
  return !m_setLoading.empty();
}

void StoreLoader::WaitUntilLoaded() const {
  std::unique_lock lock(m_lock);
  m_loadEnded.wait(lock, [this] { return m_setLoading.empty(); });
}

void StoreLoader::UnloadVFS() {
  // Runs without the lock: the load thread that it waits for needs m_lock in EndLoad and could not
  // finish otherwise.
  VFS::UnloadVFS();
  const std::lock_guard lock(m_lock);
  m_setRequested.clear();
  m_setLoading.clear();
}

}  // namespace zrp2p
