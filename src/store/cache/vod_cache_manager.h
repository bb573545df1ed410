#pragma once

#include <optional>
#include <string>

#include "store/cache/cache_manager.h"
#include "store/vfs/vfs.h"

namespace zrp2p {

// The segments of an on-demand video. A segment's sequence id is its position in the list and its clip number on disk.
class VodCacheManager final : public CacheManager {
 public:
  // With `saveToDisk` the segments that exceed the memory budget go to the play cache.
  VodCacheManager(std::string key, bool saveToDisk)
      : CacheManager(std::move(key)), m_pin(m_strKey), m_bSaveToDisk(saveToDisk) {}

  // vod_cache_playlist.cpp

  int32_t UpdateTsList(const M3u8Context& playlist) override;
  // Only this one writes a terminating zero.
  int32_t GetM3U8(std::span<char> buffer) const override;
  int32_t GetM3U8PartTs(int32_t first, int32_t current, std::span<char> buffer) const override;
  int32_t GetM3U8PartHeadTs(int32_t first, int32_t count, std::span<char> buffer) const override;
  void ClearM3u8() override;
  void UseSavedPlaylist() override;
  TsBitmapList GetTsBitmap(int32_t firstIndex, int32_t count) const override;
  void UpdateCodeRate() override;

  // vod_cache_storage.cpp

  void SetCacheType(int32_t taskType) override;
  void SaveAllTsToFile() override;
  bool SaveNextTsToFile() override;
  void SetCacheDeleted() override;
  void TurnDownloadIntoCache() override;
  bool IsFullOfUnsavedTs() const override;
  bool IsAwaitingStore() const override;
  void ReleaseMemory(bool force) override;
  void ReleaseMemoryBack(bool force) override;
  void FastReleaseMemory() override;
  void RelaseAllMemory() override;

 private:
  void ListSegments(const M3u8Context& playlist);
  std::string BuildPlaylist(const std::string& header, int32_t targetDuration) const;
  std::string BuildLoopEntries(int32_t first, int32_t firstIndex, int32_t count) const;
  int32_t CopyLoopPlaylist(const char* operation, const std::string& text, std::span<char> buffer) const;

  // Whether every segment belongs on disk, and whether any does.
  bool SavesAtOnce() const;
  bool UsesDisk() const { return m_bSaveToDisk || SavesAtOnce(); }
  void SyncResource();
  void LoadVFS();
  void ForgetMissingClips();
  enum class SaveOutcome { Saved, Failed, Void };

  bool SaveToFile(int32_t sequenceId, publiclib::RecursiveLock& lock) override;
  // What follows a save of the segment: false when it failed.
  bool SettleSave(int32_t sequenceId, bool written, publiclib::RecursiveLock& lock);
  // Saves the segment, unless it is kept in memory or cannot be saved now: false when its write failed. The lock is let
  // go of for the write. On the TCP layer's thread the write and the rest of the save come once the layer's lock is
  // free, and meanwhile the segment is being saved.
  bool Save(int32_t sequenceId, publiclib::RecursiveLock& lock);
  // Nothing when the segment is not to be written now.
  std::optional<TSCache::PendingSave> StartSave(int32_t sequenceId);
  // Writes a save that StartSave began, unless it no longer stands, letting go of the lock for the write alone.
  SaveOutcome WriteSave(const TSCache::PendingSave& save, publiclib::RecursiveLock& lock);
  // Void when the save no longer stands: the segment's bytes or the cache type changed meanwhile.
  SaveOutcome RecordSave(const TSCache::PendingSave& save, int32_t error);
  static void FinishSave(const std::string& key, const TSCache::PendingSave& save);
  // Every segment that can be saved, letting a waiting thread in between.
  void SaveEach(publiclib::RecursiveLock& lock);
  // One of the segments that a failed save left in memory; true when it was saved or kept in memory.
  bool SaveOwed(publiclib::RecursiveLock& lock);
  // The first complete segment that is neither on disk nor being saved, from position `first` on; a segment's position
  // is its sequence id.
  TSCache* FindSaveable(int32_t first) const;
  // Clears the error of a failed save once no complete segment is left off the disk.
  void SettleError();
  // What SaveAllTsToFile does before the saves, under the lock. False when nothing is to be saved.
  bool CatchUpWithStore();
  void ResetLastError();

  void OnSeekBack() override;
  void ReleaseUnsaved();
  bool IsMemoryFull() const;
  int32_t EndOfSafeWindow() const;
  bool CanFree(const TSCache& segment) const;
  void Free(TSCache& segment);

  const VFS::ResourcePin m_pin;
  bool m_bSaveToDisk;
  std::string m_strPlaylist;         // the player's
  bool m_bUseSavedPlaylist = false;  // while no other is held
  bool m_bResourceOutdated = false;  // the disk store lacks the type, the clip count or the playlist
  bool m_bAwaitingStore = false;
  bool m_bSaveFailed = false;  // a segment that belongs on disk may still be in memory; cleared by SettleError alone
  int32_t m_nNextToSave = 0;   // where SaveNextTsToFile looks first
  int32_t m_nBatches = 0;      // of SaveAllTsToFile, under way
};

}  // namespace zrp2p
