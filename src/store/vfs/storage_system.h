#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "store/vfs/hash_table.h"
#include "store/vfs/resource.h"

namespace VFS {

// One root directory and the table of its resources. Thread-safe. Its lock covers the table alone, so that work on the
// files of one resource holds up no other. Ids have passed IsValidKey. Where file names ignore case, two ids that
// differ in case alone would share a folder: the later one is refused.
class StorageSystem {
 public:
  explicit StorageSystem(std::string root) : m_strRoot(std::move(root)) {}

  const std::string& Root() const { return m_strRoot; }

  // A root that cannot be listed is empty. Gives up early when the calling thread is told to stop.
  void ScanResourceDir();
  // Tries again those resources whose property file the scan could not read and whose time has come. The first retry
  // comes a second after the scan, and each later one twice as long after the one before, but never more than a minute.
  void RetryUnreadResources();

  // The caller holds a ResourcePin. Fails while an existing property file cannot be read, and with kInvalidArgument for
  // an id that NamesAnotherResource.
  Result GetOrCreateResource(std::string_view id, std::shared_ptr<Resource>& resource);
  // Whether the id names the folder of another resource: one that is loaded, waits to be read or is being deleted.
  bool NamesAnotherResource(std::string_view id);
  // Null when it is not loaded.
  std::shared_ptr<Resource> FindResource(std::string_view id);
  // Newest first.
  std::vector<std::string> GetResourceIDList();
  int64_t GetTotalSize(TypeMask type);

  // These give kNotLoaded for a resource that is not in the table.
  Result SetResourceClipCnt(std::string_view id, int32_t count);
  Result SetResourceType(std::string_view id, TypeMask type, TypeMode mode);
  Result GetResourceType(std::string_view id, TypeMask& type);
  Result GetResourceBitmap(std::string_view id, std::vector<int64_t>& sizes);
  Result GetResourceSize(std::string_view id, int64_t& size);
  Result IsClipComplete(std::string_view id, int32_t clipNo, bool& complete);
  Result DeleteDataFile(std::string_view id, int32_t clipNo);

  // The invalid resources that no one has pinned.
  std::vector<std::string> GetInvalidResources();
  // kInUse when the resource is pinned, has an open clip, or no longer gives that reason.
  Result Delete(const std::string& id, DeleteReason reason);
  void ClearCache(int64_t maxSize);
  // No resource can be found or created afterwards.
  void CloseAll();

 private:
  struct UnreadResource {
    ResourceLocation location;
    int32_t delayMs;     // from the last attempt to the next
    uint64_t retryAtMs;  // by GetTickCountMs
  };

  template <class Work>
  Result WithResource(std::string_view id, Work work);
  std::vector<std::shared_ptr<Resource>> GetResources();
  Result Load(const ResourceLocation& location, bool markInvalid, std::shared_ptr<Resource>& resource);
  // This needs the lock.
  bool IsFolderOfAnother(std::string_view id);
  // The delay is the one that came before this attempt; 0 for the scan.
  void LoadScanned(const ResourceLocation& location, int32_t delayMs);
  Result Evict(const ResourceInfo& candidate);

  const std::string m_strRoot;

  std::mutex m_lock;
  HashTable<std::shared_ptr<Resource>> m_mapResources;
  // The id that owns each folder name, by platform::ComparableFileName, until the folder is gone.
  HashTable<std::string> m_mapFolders;
  std::vector<UnreadResource> m_vUnread;
  bool m_bClosed = false;
};

}  // namespace VFS
