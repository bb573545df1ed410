// Where the segments of an on-demand video are kept: saving them, finding them again, and freeing them.

#include <algorithm>

#include "base/clock.h"
#include "base/host_calls.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "store/cache/cache_factory.h"
#include "store/cache/vod_cache_manager.h"

namespace zrp2p {

namespace {

bool IsDataOverBudget() { return SharedState::DataTotal() >= GlobalConfig::GetMaxCacheSize(); }

// The budget, moved by FastReleaseRatio percent in the direction of `sign`.
double WithReleaseMargin(int64_t budget, int sign) {
  return static_cast<double>(budget) * (100.0 + sign * static_cast<double>(GlobalConfig::FastReleaseRatio())) / 100;
}

}  // namespace

bool VodCacheManager::SavesAtOnce() const { return IsOfflineCache() || GlobalInfo::IsDesktopPlatform(); }

void VodCacheManager::SyncResource() {
  if (!m_bResourceOutdated) return;
  bool done = true;
  if (UsesDisk() && m_nCacheType != 0) done &= VFS::CreateResource(m_strKey, m_nCacheType) == VFS::kOk;
  // A list that came from the saved playlist has nothing to tell the store, and a wrong count would delete the clips.
  if (m_bHasPlaylist) {
    done &= VFS::SetResourceClipCnt(m_strKey, Count()) == VFS::kOk;
    if (UsesDisk()) done &= M3U8::SaveM3u8(m_strKey, m_strPlaylist);
  }
  m_bResourceOutdated = !done;
}

void VodCacheManager::LoadVFS() {
  const uint64_t start = GetTickCountMs();
  m_bAwaitingStore = VFS::IsAwaitingLoad(m_strKey);
  std::vector<int64_t> sizes;
  if (const VFS::Result result = VFS::GetResourceBitmap(m_strKey, sizes); result != VFS::kOk) {
    LOG_INFO("P2PKey: %s, load vfs failed, rc = %d", m_strKey.c_str(), result);
    return;
  }
  const auto clips = static_cast<int32_t>(sizes.size());
  LOG_INFO("P2PKey: %s, get resource bitmap ok, ts count: %d, elapse: %d ms", m_strKey.c_str(), clips,
           ElapsedMs(start));
  // Clips of another cut of the video are not these segments.
  if (clips != Count()) return;
  for (int32_t i = 0; i < clips; ++i) At(i).SetFoundOnDisk(sizes[i]);
  LOG_INFO("P2PKey: %s, load vfs ok, ts count: %d, elapse: %d ms", m_strKey.c_str(), clips, ElapsedMs(start));
}

bool VodCacheManager::IsAwaitingStore() const {
  const auto lock = Lock();
  return m_bAwaitingStore;
}

void VodCacheManager::SetCacheType(int32_t taskType) {
  auto lock = Lock();
  if (taskType >= ZRP2P_TASK_VOD && taskType <= ZRP2P_TASK_HOT_SPOT) m_nCacheType |= VFS::kTypeCache;
  if (taskType == ZRP2P_TASK_OFFLINE_DOWNLOAD) m_nCacheType |= VFS::kTypeOffline;
  m_bResourceOutdated = true;
  SyncResource();
  if (taskType != ZRP2P_TASK_OFFLINE_DOWNLOAD) return;
  // Clips may have been evicted while the video was only cached.
  ForgetMissingClips();
  SaveEach(lock);
}

void VodCacheManager::ForgetMissingClips() {
  std::vector<int64_t> sizes;
  if (m_lsTSCache.empty() || VFS::GetResourceBitmap(m_strKey, sizes) != VFS::kOk) return;
  sizes.resize(m_lsTSCache.size());
  for (int32_t i = 0; i < Count(); ++i) {
    if (sizes[i] != At(i).FileSize()) At(i).SetCacheDeleted();
  }
}

void VodCacheManager::SaveAllTsToFile() {
  auto lock = Lock();
  if (!CatchUpWithStore()) return;
  ++m_nBatches;
  try {
    SaveEach(lock);
  } catch (...) {
    // The write may have let go of the lock. Whatever stopped the batch, the ticks save again afterwards.
    const auto relock = Lock();
    --m_nBatches;
    throw;
  }
  --m_nBatches;
}

bool VodCacheManager::SaveNextTsToFile() {
  auto lock = Lock();
  // A batch takes every segment in turn. A second writer would only wait for the store behind it, under its own locks.
  return m_nBatches == 0 && CatchUpWithStore() && SaveOwed(lock);
}

// A segment at a time, so that the players, the downloads and the tick wait for one step at most, and never for a
// write.
void VodCacheManager::SaveEach(publiclib::RecursiveLock& lock) {
  for (int32_t next = 0; UsesDisk();) {
    const TSCache* segment = FindSaveable(next);
    if (!segment) return SettleError();
    next = segment->SequenceID() + 1;
    Save(next - 1, lock);
    lock.unlock();
    LetWaiterIn();
    lock = Lock();
  }
}

bool VodCacheManager::SaveOwed(publiclib::RecursiveLock& lock) {
  // On from the last one tried, so that a segment that cannot be written keeps none of the others from the disk.
  const TSCache* segment = FindSaveable(m_nNextToSave);
  if (!segment) segment = FindSaveable(0);
  if (!segment) {
    SettleError();
    return false;
  }
  m_nNextToSave = segment->SequenceID() + 1;
  return Save(segment->SequenceID(), lock);
}

TSCache* VodCacheManager::FindSaveable(int32_t first) const {
  for (int32_t i = std::max(first, 0); i < Count(); ++i) {
    if (At(i).IsSaveable()) return &At(i);
  }
  return nullptr;
}

void VodCacheManager::SettleError() {
  // A segment that another thread is saving is still owed: that thread settles once it is on disk.
  if (m_bSaveFailed && std::ranges::any_of(m_lsTSCache, &TSCache::IsUnsaved)) return;
  m_bSaveFailed = false;
  ResetLastError();
}

bool VodCacheManager::CatchUpWithStore() {
  if (m_bUseSavedPlaylist) UseSavedPlaylist();
  SyncResource();
  if (m_lsTSCache.empty()) return false;
  LoadVFS();
  return UsesDisk();
}

void VodCacheManager::SetCacheDeleted() {
  const auto lock = Lock();
  if (m_lsTSCache.empty()) return;
  for (const auto& segment : m_lsTSCache) segment->SetCacheDeleted();
  m_nCacheType &= ~VFS::kTypeOffline;
  LOG_INFO("cache type: %d", m_nCacheType);
}

void VodCacheManager::TurnDownloadIntoCache() {
  const auto lock = Lock();
  if (!IsOfflineCache()) return;
  m_nCacheType = (m_nCacheType & ~VFS::kTypeOffline) | VFS::kTypeCache;
  // As a cached video's do, the segments beyond the memory budget go on to the disk.
  m_bSaveToDisk = true;
  LOG_INFO("P2PKey: %s, the download is removed, cache type: %d", m_strKey.c_str(), m_nCacheType);
  // Since the store was told, a save may have made the resource a download's again, or recorded its clip as one.
  VFS::SetResourceType(m_strKey, VFS::kTypeCache, VFS::TypeMode::Replace);
}

bool VodCacheManager::SaveToFile(int32_t sequenceId, publiclib::RecursiveLock& lock) {
  return SettleSave(sequenceId, Save(sequenceId, lock), lock);
}

bool VodCacheManager::SettleSave(int32_t sequenceId, bool written, publiclib::RecursiveLock& lock) {
  if (!written) {
    ReleaseUnsaved();
    return false;
  }
  const TSCache* segment = GetTsCache(sequenceId);
  if (!segment || !segment->IsSaved()) return true;
  if (m_bSaveFailed) {
    // The disk works again: one more of what it missed, so that a download waits for two writes at most.
    SaveOwed(lock);
  } else {
    ResetLastError();
  }
  // Every jump of the player leaves half-filled segments behind, which only an offline download comes back to.
  if (!IsOfflineCache()) ReleaseUnsaved();
  return true;
}

// The write lets go of the lock. Meanwhile the list may have been replaced, released or cleared, and the cache type
// changed: the segment is found again by its sequence id, which is its position, and its save tells whether it still
// stands. A save that does not stand counts for nothing, and one of a segment that still belongs on disk is made again.
bool VodCacheManager::Save(int32_t sequenceId, publiclib::RecursiveLock& lock) {
  for (;;) {
    const std::optional<TSCache::PendingSave> save = StartSave(sequenceId);
    if (!save) return true;
    // The TCP layer's thread writes once it has let go of the layer's lock, which the exports wait for.
    if (publiclib::UnlockedWorkScope::Add([key = m_strKey, started = *save] { FinishSave(key, started); })) {
      return true;
    }
    if (const SaveOutcome outcome = WriteSave(*save, lock); outcome != SaveOutcome::Void) {
      return outcome == SaveOutcome::Saved;
    }
  }
}

VodCacheManager::SaveOutcome VodCacheManager::WriteSave(const TSCache::PendingSave& save,
                                                        publiclib::RecursiveLock& lock) {
  TSCache* segment = GetTsCache(save.sequenceId);
  if (!segment || !segment->IsSaving(save) || save.type != m_nCacheType) {
    if (segment) segment->EndSave(save, false);
    return SaveOutcome::Void;
  }
  VFS::FileHandle file;
  int32_t error = TSCache::OpenForSave(m_strKey, save, file);
  if (error == kCacheOk) {
    lock.unlock();
    error = TSCache::WriteToVFS(m_strKey, save, std::move(file));
    lock = Lock();
  }
  return RecordSave(save, error);
}

std::optional<TSCache::PendingSave> VodCacheManager::StartSave(int32_t sequenceId) {
  TSCache* segment = GetTsCache(sequenceId);
  if (!segment || !segment->IsSaveable()) return std::nullopt;
  LOG_INFO("P2PKey: %s, sid: %d, NeedVodCache: %d, IsOfflineCache: %d, Platform: %d", m_strKey.c_str(), sequenceId,
           m_bSaveToDisk, IsOfflineCache(), GlobalInfo::PlatformId());
  const bool hasRoom = SharedState::MemoryTotal() - segment->DataSize() < GlobalInfo::MemoryBudget();
  if (!SavesAtOnce() && (!m_bSaveToDisk || hasRoom)) {
    LOG_INFO("P2PKey: %s, vfs_test ts[%d] save to memory ok, %s", m_strKey.c_str(), sequenceId,
             DescribeTotals().c_str());
    return std::nullopt;
  }
  SyncResource();
  return segment->BeginSave(m_nCacheType);
}

VodCacheManager::SaveOutcome VodCacheManager::RecordSave(const TSCache::PendingSave& save, int32_t error) {
  const int32_t sequenceId = save.sequenceId;
  const bool isSameType = save.type == m_nCacheType;
  if (error == kCacheOk && (save.type & VFS::kTypeOffline) && !IsOfflineCache()) {
    // The download was removed meanwhile, and the write has marked its clip as a download's again.
    if (VFS::TypeMask stored = 0; VFS::GetResourceType(m_strKey, stored) == VFS::kOk) {
      VFS::SetResourceType(m_strKey, stored, VFS::TypeMode::Replace);
    }
  }
  TSCache* segment = GetTsCache(sequenceId);
  if (!segment || !segment->EndSave(save, error == kCacheOk && isSameType)) return SaveOutcome::Void;
  if (error != kCacheOk) {
    LOG_ERROR("P2PKey: %s, sid: %d, save failed !!!", m_strKey.c_str(), sequenceId);
    ++m_counters.writeFailedTimes;
    m_nLastError = error;
    m_bSaveFailed = true;
    return SaveOutcome::Failed;
  }
  if (!isSameType) return SaveOutcome::Void;
  LOG_INFO("P2PKey: %s, sid: %d, save file ok, nCacheType: %d", m_strKey.c_str(), sequenceId, m_nCacheType);
  ++m_counters.writeOkTimes;
  m_usage.savedBytes += segment->FileSize();
  if (IsPlayCacheOnly()) SharedState::DiskCacheTotal.Add(segment->FileSize());
  if (m_bSaveFailed) SettleError();
  return SaveOutcome::Saved;
}

// On the TCP layer's thread, under none of the library's locks. The manager may have gone meanwhile, and with it the
// segment; its bytes are then written nowhere.
void VodCacheManager::FinishSave(const std::string& key, const TSCache::PendingSave& save) {
  const CacheFactory::Reference reference = CacheFactory::GetInstance().GetCacheManager(key);
  auto* const cache = dynamic_cast<VodCacheManager*>(reference.get());
  if (!cache) return;
  auto lock = cache->Lock();
  const int32_t sequenceId = save.sequenceId;
  const SaveOutcome outcome = cache->WriteSave(save, lock);
  const bool written = outcome == SaveOutcome::Void ? cache->Save(sequenceId, lock) : outcome == SaveOutcome::Saved;
  cache->SettleSave(sequenceId, written, lock);
}

void VodCacheManager::ResetLastError() {
  // Without its playlist a download cannot be played.
  const bool isIncomplete =
      IsOfflineCache() && m_bResourceOutdated && std::ranges::any_of(m_lsTSCache, &TSCache::IsSaved);
  m_nLastError = isIncomplete ? kCacheOpenFailed : kCacheOk;
}

bool VodCacheManager::IsFullOfUnsavedTs() const {
  const auto lock = Lock();
  if (!m_bSaveFailed) return false;
  int64_t size = 0;
  for (const auto& segment : m_lsTSCache) {
    if (IsOfflineCache() || segment->SequenceID() >= m_nReadSequenceID) size += segment->DataSize();
  }
  return size >= GlobalInfo::MemoryBudget();
}

bool VodCacheManager::IsMemoryFull() const {
  return std::max(SharedState::MemoryTotal(), GetCacheSize().memory) >= GlobalInfo::MemoryBudget();
}

// No tick releases memory on the desktop platform, where every segment is meant to be on disk.
void VodCacheManager::ReleaseUnsaved() {
  if (!GlobalInfo::IsDesktopPlatform()) return;
  for (int32_t i = 0; i < std::min(Count(), m_nReadSequenceID); ++i) {
    if (At(i).DataSize() == 0) continue;
    if (!IsMemoryFull()) break;
    if (At(i).IsReadFinished() || At(i).IdleMs() > GlobalConfig::VodMaxTsUnreadTime()) Free(At(i));
  }
}

void VodCacheManager::OnSeekBack() {
  if (!GlobalInfo::IsDesktopPlatform()) return ReleaseMemoryBack(false);
  for (int32_t i = Count() - 1, limit = EndOfSafeWindow(); i >= limit; --i) {
    if (At(i).DataSize() > 0 && IsMemoryFull()) Free(At(i));
  }
}

int32_t VodCacheManager::EndOfSafeWindow() const {
  double seconds = 0;
  int32_t i = std::clamp(m_nReadSequenceID, -1, Count() - 1) + 1;
  for (; i < Count(); ++i) {
    if (At(i).IsComplete()) seconds += At(i).Duration();
    if (seconds > GlobalConfig::VodSafePlayTimeMin()) break;
  }
  return i;
}

bool VodCacheManager::CanFree(const TSCache& segment) const {
  return (IsOfflineCache() ? segment.DataSize() : segment.HeldSize()) > 0;
}

void VodCacheManager::Free(TSCache& segment) {
  const int32_t held = segment.HeldSize();
  const bool wasRead = segment.IsReadFinished();
  segment.ClearMemory();
  if (!IsOfflineCache()) segment.ClearCache();
  const int32_t freed = held - segment.HeldSize();
  if (!wasRead) m_usage.unreadBytes += freed;
  SharedState::DataTotal.Update([freed](int64_t total) { return std::max<int64_t>(total - freed, 0); });
}

void VodCacheManager::ReleaseMemory(bool force) {
  const auto lock = Lock();
  const int64_t budget = GlobalInfo::MemoryBudget();
  if (!IsDataOverBudget() && static_cast<double>(SharedState::MemoryTotal()) < WithReleaseMargin(budget, 1)) return;
  for (int32_t i = 0; i < Count(); ++i) {
    if (!CanFree(At(i))) continue;
    if (!force && (i >= m_nReadSequenceID || At(i).IdleMs() <= GlobalConfig::VodMaxTsUnreadTime())) break;
    // Deleting a disk copy gives no memory back.
    if (At(i).IsSaved() && !IsDataOverBudget()) continue;
    LOG_INFO("P2PKey: %s, ReadSequenceID: %d, index: %d, tsTotalNum: %d, Data(%" PRId64 "MB, %" PRId64
             "MB), Memory(%" PRId64 "MB, %" PRId64 "MB), totalCache(%" PRId64 "MB, %" PRId64 "MB)",
             m_strKey.c_str(), m_nReadSequenceID, i, Count(), SharedState::DataTotal() >> 20,
             GlobalConfig::GetMaxCacheSize() >> 20, SharedState::MemoryTotal() >> 20, budget >> 20,
             SharedState::DiskCacheTotal() >> 20, GlobalConfig::GetActiveDiskBudget() >> 20);
    Free(At(i));
    if (!IsDataOverBudget() && SharedState::MemoryTotal() < budget) break;
  }
}

void VodCacheManager::ReleaseMemoryBack(bool force) {
  const auto lock = Lock();
  const double goal = WithReleaseMargin(GlobalConfig::GetMaxCacheSize(), -1);
  int32_t i = Count() - 1;
  for (const int32_t limit = force ? 0 : EndOfSafeWindow(); i >= limit; --i) {
    if (!CanFree(At(i))) continue;
    LOG_INFO("P2PKey: %s, release ts %s memory from back, ReadSequenceID: %d, isForceDelete: %s", m_strKey.c_str(),
             At(i).FileName().c_str(), m_nReadSequenceID, BoolText(force));
    Free(At(i));
    if (force && static_cast<double>(SharedState::DataTotal()) < goal) break;
  }
  LOG_DEBUG("P2PKey: %s, release memory back, ReadSequenceID: %d, index: %d, tsTotalNum: %d", m_strKey.c_str(),
            m_nReadSequenceID, i, Count());
}

void VodCacheManager::FastReleaseMemory() {
  const auto lock = Lock();
  if (!IsDataOverBudget()) return;
  int32_t i = 0;
  for (; i < std::min(Count(), m_nReadSequenceID) && IsDataOverBudget(); ++i) {
    if (!CanFree(At(i))) continue;
    LOG_INFO("P2PKey: %s, release %s memory from head, ReadSequenceID: %d", m_strKey.c_str(), At(i).FileName().c_str(),
             m_nReadSequenceID);
    Free(At(i));
  }
  LOG_DEBUG("P2PKey: %s, Fast release memory ReadSequenceID: %d, index: %d, tsTotalNum: %d", m_strKey.c_str(),
            m_nReadSequenceID, i, Count());
}

void VodCacheManager::RelaseAllMemory() {
  const auto lock = Lock();
  for (const auto& segment : m_lsTSCache) {
    if (!CanFree(*segment)) continue;
    LOG_INFO("P2PKey: %s, release all memory, ts: %s, tsTotalNum: %d", m_strKey.c_str(), segment->FileName().c_str(),
             Count());
    Free(*segment);
  }
}

}  // namespace zrp2p
