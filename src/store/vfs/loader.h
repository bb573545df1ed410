#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread.h"
#include "store/vfs/storage_system.h"
#include "store/vfs/vfs.h"

namespace VFS {

// The storage systems of the process and their load threads. Thread-safe.
class Loader {
 public:
  static Loader& GetInstance();

  Result StartThread(const std::string& root, int32_t platform, LoadCallback callback);
  // False when the root was not loaded.
  bool LoadStorageSystem(const std::string& root);
  void Unload();

  // The first storage system that was loaded. While there is none, `otherwise` runs, and none appears before it has
  // returned. This does not wait for a scan.
  std::shared_ptr<StorageSystem> GetDefault(const std::function<void()>& otherwise = nullptr);

 private:
  void ThreadFunc(const std::string& root, int32_t platform, const LoadCallback& callback);
  void Sweep();
  void OfferAsDefault(const std::shared_ptr<StorageSystem>& storage);

  std::mutex m_threadMapLock;
  HashTable<std::unique_ptr<publiclib::Thread>> m_mapThreads;

  std::mutex m_storageMapLock;  // held during a scan
  HashTable<std::shared_ptr<StorageSystem>> m_mapStorages;

  std::mutex m_defaultLock;  // guards the two below; no file is touched under it
  std::shared_ptr<StorageSystem> m_pDefault;
  bool m_bOffered = false;  // since Unload; the first storage system offered takes the early requests, then is default
};

}  // namespace VFS
