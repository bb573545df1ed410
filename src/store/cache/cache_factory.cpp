/*
 * Keeps the cache managers in one list and counts the references to them. A Reference calls
 * DestoryCacheManager when it goes, and the last one deletes the manager. One mutex guards the
 * list and the counts.
 */
#include "store/cache/cache_factory.h"

#include <algorithm>

#include "base/log.h"
#include "base/singleton.h"
#include "store/cache/live_cache_manager.h"
#include "store/cache/vod_cache_manager.h"

namespace zrp2p {

namespace {

bool DownloadsNothing(int32_t taskType) { return taskType == ZRP2P_TASK_OFFLINE_PLAY || taskType == ZRP2P_TASK_UPLOAD; }

std::unique_ptr<CacheManager> MakeManager(int32_t taskType, const std::string& key, bool saveToDisk) {
  if (taskType == ZRP2P_TASK_LIVE) return std::make_unique<LiveCacheManager>(key);
  if (taskType == ZRP2P_TASK_OFFLINE_DOWNLOAD) return std::make_unique<VodCacheManager>(key, false);
  // Relies on the play types having consecutive values between these two.
  const bool plays = taskType >= ZRP2P_TASK_VOD && taskType <= ZRP2P_TASK_PREPARE_ALT;
  return plays || DownloadsNothing(taskType) ? std::make_unique<VodCacheManager>(key, saveToDisk) : nullptr;
}

}  // namespace

CacheFactory& CacheFactory::GetInstance() { return publiclib::Singleton<CacheFactory>(); }

CacheFactory::Reference CacheFactory::CreateCacheManager(int32_t taskType, const std::string& key, bool saveToDisk) {
  const bool isShared = taskType != ZRP2P_TASK_LIVE;
  Reference reference;
  {
    // Held over both search and creation, so two threads cannot each make a manager for one key.
    // GetCacheManager locks again, which needs the recursive mutex. If a manager is found, its
    // first `saveToDisk` stands.
    const std::lock_guard lock(m_mutex);
    if (isShared) reference = GetCacheManager(key);
    if (!reference) {
      std::unique_ptr<CacheManager> manager = MakeManager(taskType, key, saveToDisk);
      if (!manager) return nullptr;
      LOG_INFO("CacheManager[%s] new cache manager", key.c_str());
      m_vEntries.push_back({std::move(manager), isShared});
      // The new entry already counts this reference. The pointer stays valid when the vector
      // grows, as only the owning pointers move.
      reference.reset(m_vEntries.back().manager.get());
    }
  }
  // Runs outside the lock; the reference keeps the manager alive.
  if (DownloadsNothing(taskType)) reference->UseSavedPlaylist();
  return reference;
}

CacheFactory::Reference CacheFactory::GetCacheManager(const std::string& key) {
  const std::lock_guard lock(m_mutex);
  for (Entry& entry : m_vEntries) {
    if (!entry.isShared || entry.manager->GetKey() != key) continue;
    ++entry.references;
    LOG_INFO("CacheManager[%s] add reference, reference = %d", key.c_str(), entry.references);
    return Reference(entry.manager.get());
  }
  return nullptr;
}

void CacheFactory::DestoryCacheManager(CacheManager* manager) {
  const std::lock_guard lock(m_mutex);
  const auto entry = std::ranges::find(m_vEntries, manager, [](const Entry& each) { return each.manager.get(); });
  if (entry == m_vEntries.end()) return;
  LOG_INFO("CacheManager[%s] del reference, reference = %d", manager->GetKey().c_str(), entry->references);
  if (--entry->references > 0) return;
  LOG_INFO("CacheManager[%s] reference = 0, delete cache manager", manager->GetKey().c_str());
  // Destroys the manager while the lock is held, so its key is logged before.
  m_vEntries.erase(entry);
}

}  // namespace zrp2p
