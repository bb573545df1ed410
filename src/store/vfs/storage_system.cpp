#include "store/vfs/storage_system.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/thread.h"
#include "config/global_info.h"
#include "platform/file.h"
#include "store/vfs/file_removal.h"
#include "store/vfs/pin_table.h"
#include "store/vfs/vfs.h"

namespace VFS {
namespace {

// A property file that cannot be read may stay so for good: it may be a folder, or belong to another user.
constexpr int32_t kFirstRetryMs = 1000;
constexpr int32_t kLastRetryMs = 60000;

bool Matches(TypeMask type, TypeMask wanted) {
  if (wanted == kTypeAny) return true;
  return wanted == kTypeCache ? type == kTypeCache : (type & wanted) == wanted;
}

Result RemoveFiles(const ResourceLocation& location) {
  if (location.format == ResourceFormat::SingleFile) {
    const Result result = DataFile::Delete(location, 0);
    return result != kOk ? result : Unlink(location.PropertyPath());
  }
  const Result result = FileInfo::DelNoEmptyDirByRecursive(location.root, location.id);
  if (result != kOk) {
    LOG_ERROR("StorageSystem::Delete format:%d resourceID:%s saveDir:%s video_dir:%s/ err:%d",
              static_cast<int>(location.format), location.id.c_str(), location.root.c_str(), location.Dir().c_str(),
              result);
  }
  return result;
}

Result RefuseFolderOfAnother(const std::string& id) {
  LOG_ERROR("StorageSystem: the folder of %s is that of a resource whose id differs in case alone", id.c_str());
  return kInvalidArgument;
}

}  // namespace

void StorageSystem::ScanResourceDir() {
  std::vector<platform::DirEntry> entries;
  if (platform::ListDir(m_strRoot, entries) != 0) return;
  for (const platform::DirEntry& entry : entries) {
    if (publiclib::Thread::IsCurrentStopping()) return;
    if (entry.name.starts_with('.')) continue;
    const bool isDirectory = entry.isLink ? zrp2p::IsDirectory(JoinPath(m_strRoot, entry.name)) : entry.isDirectory;
    if (const auto id = ParseResourceName(entry.name, isDirectory)) {
      LoadScanned({isDirectory ? GetResourceFormat(*id) : ResourceFormat::SingleFile, m_strRoot, *id}, 0);
    } else {
      LOG_INFO("StorageSystem::ScanResourceDir not match d_name:%s", entry.name.c_str());
    }
  }
}

void StorageSystem::RetryUnreadResources() {
  std::vector<UnreadResource> due;
  {
    const std::lock_guard lock(m_lock);
    const uint64_t now = GetTickCountMs();
    const auto later = std::stable_partition(m_vUnread.begin(), m_vUnread.end(),
                                             [&](const UnreadResource& unread) { return unread.retryAtMs <= now; });
    due.assign(m_vUnread.begin(), later);
    m_vUnread.erase(m_vUnread.begin(), later);
  }
  for (const UnreadResource& unread : due) LoadScanned(unread.location, unread.delayMs);
}

void StorageSystem::LoadScanned(const ResourceLocation& location, int32_t delayMs) {
  const ResourcePin pin(location.id);
  std::shared_ptr<Resource> resource;
  if (Load(location, location.format == ResourceFormat::Groups, resource) == kOk) return;
  const int32_t nextDelayMs = std::clamp(2 * delayMs, kFirstRetryMs, kLastRetryMs);
  const std::lock_guard lock(m_lock);
  // Of two entries that name one folder, the first keeps it and the other is left alone.
  if (IsFolderOfAnother(location.id)) return;
  m_vUnread.push_back({location, nextDelayMs, GetTickCountMs() + nextDelayMs});
  m_mapFolders.Insert(platform::ComparableFileName(location.id), location.id);
}

Result StorageSystem::GetOrCreateResource(std::string_view id, std::shared_ptr<Resource>& resource) {
  return Load({ResourceFormat::Groups, m_strRoot, std::string(id)}, false, resource);
}

bool StorageSystem::NamesAnotherResource(std::string_view id) {
  const std::lock_guard lock(m_lock);
  return IsFolderOfAnother(id);
}

bool StorageSystem::IsFolderOfAnother(std::string_view id) {
  const std::string* owner = m_mapFolders.Find(platform::ComparableFileName(id));
  return owner && *owner != id;
}

Result StorageSystem::Load(const ResourceLocation& location, bool markInvalid, std::shared_ptr<Resource>& resource) {
  resource = FindResource(location.id);
  if (resource) return kOk;
  // Its property file would be that of the other resource.
  if (NamesAnotherResource(location.id)) return RefuseFolderOfAnother(location.id);
  auto created = std::make_shared<Resource>(location);
  if (const Result result = created->Init(markInvalid)) return result;

  const std::lock_guard lock(m_lock);
  if (m_bClosed) return kNotLoaded;
  if (IsFolderOfAnother(location.id)) return RefuseFolderOfAnother(location.id);
  // Another thread may have been quicker.
  resource = *m_mapResources.Insert(location.id, std::move(created)).second;
  m_mapFolders.Insert(platform::ComparableFileName(location.id), location.id);
  return kOk;
}

std::shared_ptr<Resource> StorageSystem::FindResource(std::string_view id) {
  const std::lock_guard lock(m_lock);
  const auto* resource = m_mapResources.Find(id);
  return resource ? *resource : nullptr;
}

std::vector<std::shared_ptr<Resource>> StorageSystem::GetResources() {
  const std::lock_guard lock(m_lock);
  std::vector<std::shared_ptr<Resource>> resources;
  for (const auto& element : m_mapResources) resources.push_back(element.value);
  return resources;
}

std::vector<std::string> StorageSystem::GetResourceIDList() {
  std::vector<std::string> ids;
  for (const auto& resource : GetResources()) ids.push_back(resource->Location().id);
  return ids;
}

int64_t StorageSystem::GetTotalSize(TypeMask type) {
  int64_t total = 0;
  for (const auto& resource : GetResources()) {
    if (Matches(resource->GetType(), type)) total += resource->GetTotalSize();
  }
  return total;
}

template <class Work>
Result StorageSystem::WithResource(std::string_view id, Work work) {
  const auto resource = FindResource(id);
  return resource ? work(*resource) : kNotLoaded;
}

Result StorageSystem::SetResourceClipCnt(std::string_view id, int32_t count) {
  return WithResource(id, [&](Resource& resource) { return resource.SetClipCount(count); });
}

Result StorageSystem::SetResourceType(std::string_view id, TypeMask type, TypeMode mode) {
  return WithResource(id, [&](Resource& resource) { return resource.SetType(type, mode); });
}

Result StorageSystem::GetResourceType(std::string_view id, TypeMask& type) {
  return WithResource(id, [&](Resource& resource) {
    type = resource.GetType();
    return kOk;
  });
}

Result StorageSystem::GetResourceBitmap(std::string_view id, std::vector<int64_t>& sizes) {
  return WithResource(id, [&](Resource& resource) {
    sizes = resource.GetBitmapInfo();
    return kOk;
  });
}

Result StorageSystem::GetResourceSize(std::string_view id, int64_t& size) {
  return WithResource(id, [&](Resource& resource) {
    size = resource.GetTotalSize();
    return kOk;
  });
}

Result StorageSystem::IsClipComplete(std::string_view id, int32_t clipNo, bool& complete) {
  ClipSizes sizes;
  const Result result = WithResource(id, [&](Resource& resource) { return resource.GetFileSize(clipNo, sizes); });
  complete = result == kOk && sizes.IsComplete();
  return result;
}

Result StorageSystem::DeleteDataFile(std::string_view id, int32_t clipNo) {
  if (const auto resource = FindResource(id)) return resource->DeleteDataFile(clipNo);
  LOG_ERROR("StorageSystem::DeleteFile, Resource Not Load, resource:%s clipNo:%d filename:%s", std::string(id).c_str(),
            clipNo, getClipFileName(clipNo).c_str());
  return kNotLoaded;
}

std::vector<std::string> StorageSystem::GetInvalidResources() {
  std::vector<std::string> ids;
  for (const auto& resource : GetResources()) {
    const std::string& id = resource->Location().id;
    if (resource->IsDeletable(DeleteReason::Invalid) && !PinTable::GetInstance().IsPinned(id)) ids.push_back(id);
  }
  return ids;
}

Result StorageSystem::Delete(const std::string& id, DeleteReason reason) {
  // Held until the files are gone, so that no one starts the resource anew inside the tree that is being removed.
  const PinTable::Claim claim(id);
  if (!claim) return kInUse;

  std::shared_ptr<Resource> resource;
  {
    const std::lock_guard lock(m_lock);
    const auto* found = m_mapResources.Find(id);
    if (!found) {
      LOG_ERROR("StorageSystem::Delete res:<%s> not load!", id.c_str());
      return kNotLoaded;
    }
    if (const Result result = (*found)->Retire(reason)) {
      LOG_ERROR("StorageSystem::Delete res:<%s>, file in use !", id.c_str());
      return result;
    }
    resource = *m_mapResources.Take(id);
  }
  const Result result = RemoveFiles(resource->Location());
  // Only then may another resource have the folder.
  if (result == kOk) {
    const std::lock_guard lock(m_lock);
    if (!m_mapResources.Find(id)) m_mapFolders.Take(platform::ComparableFileName(id));
  }
  const TypeMask type = resource->GetType();
  LOG_INFO("StorageSystem::Delete %s resource Type:%X, ret:%d", id.c_str(), static_cast<unsigned>(type), result);
  return result;
}

Result StorageSystem::Evict(const ResourceInfo& candidate) {
  if (candidate.format == ResourceFormat::SingleFile) return Delete(candidate.id, DeleteReason::Evicted);
  return WithResource(candidate.id, [&](Resource& resource) { return resource.EvictDataFile(candidate.clipNo); });
}

void StorageSystem::ClearCache(int64_t maxSize) {
  LOG_INFO("StorageSystem::ClearCache fileType:%x maxSize:%.3lfMB oldestTimestamp:-1",
           static_cast<unsigned>(kTypeCache), static_cast<double>(maxSize) / zrp2p::kMiB);
  std::vector<ResourceInfo> candidates;
  for (const auto& resource : GetResources()) resource->CollectEvictable(candidates);
  int64_t total = 0;
  for (const ResourceInfo& candidate : candidates) total += candidate.fileSize;

  // The oldest first, and of equally old ones the largest.
  std::ranges::sort(candidates, {}, [](const ResourceInfo& clip) { return std::tuple(clip.time, -clip.fileSize); });
  for (const ResourceInfo& candidate : candidates) {
    if (total <= maxSize) break;
    if (Evict(candidate) == kOk) total -= candidate.fileSize;
  }

  for (const auto& resource : GetResources()) {
    if (resource->IsDeletable(DeleteReason::Empty)) Delete(resource->Location().id, DeleteReason::Empty);
  }
}

void StorageSystem::CloseAll() {
  const std::lock_guard lock(m_lock);
  m_bClosed = true;
  for (const auto& element : m_mapResources) element.value->CloseAll();
  m_mapResources.Clear();
  m_mapFolders.Clear();
}

}  // namespace VFS
