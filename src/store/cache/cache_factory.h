#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hlsmesh/zrp2p.h"
#include "store/cache/cache_manager.h"

namespace zrp2p {

// Hands out cache managers by resource key, so that the tasks of one on-demand video share one. Safe on any thread.
class CacheFactory {
 public:
  struct Releaser {
    void operator()(CacheManager* manager) const { GetInstance().DestoryCacheManager(manager); }
  };
  // One reference to a manager, which goes with its last one. Its disk copies stay.
  using Reference = std::unique_ptr<CacheManager, Releaser>;

  static CacheFactory& GetInstance();

  // Null for a task type that has no cache. A live manager is never shared. With `saveToDisk` the segments that exceed
  // the memory budget go to the play cache.
  Reference CreateCacheManager(int32_t taskType, const std::string& key, bool saveToDisk);
  // Another reference to the on-demand manager of the key; null when there is none.
  Reference GetCacheManager(const std::string& key);

 private:
  struct Entry {
    std::unique_ptr<CacheManager> manager;
    bool isShared = false;
    int32_t references = 1;
  };

  void DestoryCacheManager(CacheManager* manager);

  std::recursive_mutex m_mutex;
  std::vector<Entry> m_vEntries;
};

}  // namespace zrp2p
