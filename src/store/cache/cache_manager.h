// The segments of one resource, and the only door to their data.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/thread.h"
#include "store/cache/bitmap.h"
#include "store/cache/m3u8.h"
#include "store/cache/piece_map.h"
#include "store/cache/ts_cache.h"
#include "store/vfs/types.h"

namespace zrp2p {

// A segment as it was at the time of the call.
struct TsInfo {
  int32_t sequenceId = -1;  // on demand also its position in the list
  std::string url;
  int32_t fileSize = 0;  // 0 until it is learnt
  float duration = 0;
  ByteRange httpRange;  // what to fetch next
  bool isComplete = false;
  bool hasMD5 = false;  // its torrent is installed
  std::string torrentFileName;
};

// A segment as the diagnostic tool shows it.
struct TsDebugInfo {
  int32_t sequenceId = -1;
  int32_t fileSize = 0;
  float duration = 0;
  Bytes pieceStates;
  bool isReadFinished = false;
};

// Totals since the manager was made.
struct CacheCounters {
  int64_t httpBytes = 0;
  int64_t httpRepeatedBytes = 0;
  int64_t p2pBytes = 0;
  int64_t p2pRepeatedBytes = 0;
  int64_t uploadBytes = 0;
  int64_t uploadFromFileBytes = 0;
  int64_t checkFailedBytes = 0;
  int32_t writeOkTimes = 0;  // these four count accesses to the disk store
  int32_t writeFailedTimes = 0;
  int32_t readOkTimes = 0;
  int32_t readFailedTimes = 0;
};

// Totals since they were last taken.
struct CacheUsage {
  int64_t unreadBytes = 0;  // dropped before the player had read them
  int64_t savedBytes = 0;
  int64_t readFromFileBytes = 0;  // by the player
};

struct CacheSize {
  int64_t data = 0;
  int64_t memory = 0;
  int64_t diskCache = 0;
};

// Safe on any thread: every operation holds the manager's lock throughout, but for the writes of the saves, calls
// nothing but the disk store, and hands out values, never a segment. An operation on a segment that is not listed does
// nothing. A file name stands for the sequence id that it begins with.
class CacheManager {
 public:
  static constexpr int32_t kBufferTooSmall = -2;
  static constexpr int32_t kOffsetPastEnd = -416;

  CacheManager(const CacheManager&) = delete;
  CacheManager& operator=(const CacheManager&) = delete;
  virtual ~CacheManager() = default;

  const std::string& GetKey() const { return m_strKey; }
  // Whether a thread is waiting for the lock.
  bool IsLockWanted() const { return m_mutex.IsWanted(); }

  // Playlists

  // On demand the number of segments, live the number added.
  virtual int32_t UpdateTsList(const M3u8Context& playlist) = 0;
  // These three give the length of the text, 0 while there is none, or kBufferTooSmall. The partial ones, for loops,
  // name the segments from `first` on; a live manager answers them with -1.
  virtual int32_t GetM3U8(std::span<char> buffer) const = 0;
  virtual int32_t GetM3U8PartTs(int32_t /*first*/, int32_t /*current*/, std::span<char>) const { return -1; }
  virtual int32_t GetM3U8PartHeadTs(int32_t /*first*/, int32_t /*count*/, std::span<char>) const { return -1; }
  // Deletes the saved playlist and forgets the segments' addresses.
  virtual void ClearM3u8() {}
  // The playlist flag, set by UpdateTsList. On demand: a downloaded playlist is held. Live: the stream has ended.
  bool HasPlaylist() const;
  // Live: the last playlist was refused.
  bool IsFlowBroken() const;
  // Live: how often the flow broke.
  int32_t GetFlowBreakCount() const;
  // Drops every segment; disk copies stay.
  void ClearTsCache();

  // Data

  // The bytes taken, 0 also when the segment that they complete cannot be saved. That save writes without the lock.
  int32_t WriteData(int32_t sequenceId, int64_t offset, ByteSpan data, bool fromPeer);
  // For the player: the bytes read, 0 when there are none yet, or kOffsetPastEnd.
  int32_t ReadTsData(std::string_view fileName, int64_t offset, MutableByteSpan buffer);
  // For a peer: the length of the piece, 0 unless its block is complete.
  int32_t ReadPieceData(int32_t piece, int32_t sequenceId, MutableByteSpan buffer, uint32_t& checkCode);

  // One segment

  std::optional<TsInfo> GetTsInfo(int32_t sequenceId) const;
  // The position of the segment whose own file name the text begins with, or -1.
  int32_t GetTsIndexByName(std::string_view fileName) const;
  // 0 while it is unknown.
  int32_t GetTsFileSize(int32_t sequenceId) const;
  // -1 for a segment that is not listed or flagged empty.
  int32_t GetTsSizeByName(std::string_view fileName) const;
  // -1 when there is no such piece.
  int32_t GetBlockIndex(int32_t sequenceId, int32_t piece) const;
  // How many pieces the block of this piece has; 0 when there is no such piece.
  int32_t GetBlockPieceCount(int32_t sequenceId, int32_t piece) const;
  bool IsTsComplete(int32_t sequenceId) const;
  bool IsTsReadFinished(std::string_view fileName) const;

  void SetTsUrl(int32_t sequenceId, std::string url);
  // Another size than the known one drops the segment's data and check values. False when the size is not 1 to
  // kMaxTsSize: nothing changes, and the download should count as failed.
  bool SetTsFileSize(int32_t sequenceId, int64_t size);
  // 0, or the CacheError of the first record that is refused.
  int32_t SetTorrent(std::span<const TorrentInfo> torrents);
  void SetTsEmpty(int32_t sequenceId);
  void UpdateTsAccessTime(std::string_view fileName);
  // Drops the segment's data, in memory and in the play cache.
  void ClearTs(int32_t sequenceId);

  // Requests. None of these touches a piece that is held.

  // HttpRequested, or Empty to give the range back.
  void SetPieceState(int32_t sequenceId, ByteRange range, PieceState state);
  void SetPiecesRequestedFromPeer(int32_t sequenceId, int32_t firstPiece, int32_t count);
  // Gives back a piece that was asked of a peer.
  void ClearPieceRequest(int32_t sequenceId, int32_t piece);

  // The read position

  // With `isStart` the position to assume until the player has read something.
  void SetReadSequenceID(int32_t sequenceId, bool isStart);
  // -1 when neither is set.
  int32_t GetReadSequenceID() const;
  // With `isLimit`, GetUnfinishedTs ignores the segments after it.
  void SetEndSequenceID(int32_t sequenceId, bool isLimit);
  void ResetReadState();

  // What to fetch, from the read position on; segments that are flagged empty are left out.

  std::vector<TsInfo> GetUnfinishedTs(int32_t count, bool fromStart = false) const;
  // Those listed for longer than LiveMaxExpiredTime.
  std::vector<TsInfo> GetExpiredUnfinishedTs(int32_t count) const;
  // The pieces that peers could supply, of the next MaxPeerChooseTsNum unfinished segments.
  std::vector<PieceCandidate> GetMissingPieces() const;
  bool IsDownloadFinish() const;
  // Seconds of complete segments after the one being read.
  float GetBufferedDuration() const;

  // The whole list

  int32_t GetTsCount() const;
  std::vector<TsInfo> GetTsCacheList() const;
  // -1 when there is none.
  int32_t GetFirstSequenceID() const;
  int32_t GetLastSequenceID() const;
  int32_t GetLastCompletedSequenceID() const;
  int32_t GetSequenceIDByTime(float seconds) const;
  // Seconds; these sums always fit an int32_t.
  float GetTotalDuration() const;
  float GetPlayableTime() const;
  // The complete segments from the read position up to the first that is missing: always for GetBufferTime, with
  // `leadingOnly` for the two below, which otherwise count every complete segment. An offline download's count leaves
  // out those that are being saved.
  int32_t GetBufferTime() const;
  int32_t GetFinishedTsCount(bool leadingOnly) const;
  int64_t GetBufferSize(bool leadingOnly) const;
  bool IsAllTsFinished() const;
  virtual TsBitmapList GetTsBitmap(int32_t firstIndex, int32_t count) const = 0;
  // The torrent file names of the complete segments.
  std::set<std::string> GetCompleteFileIDs() const;
  // The segments of known size from the read position on.
  std::vector<TsDebugInfo> GetDebugInfo() const;

  // Figures

  virtual void UpdateCodeRate() = 0;
  // Bytes per second.
  int32_t GetCodeRate() const;
  CacheCounters GetCounters() const;
  CacheUsage GetUsage() const;
  CacheUsage TakeUsage();
  // Both counts start again from 0.
  int32_t GetCheckFailedBlockNum();
  int32_t GetCheckOkBlockNum();
  // The CacheError of the last failed read or save; 0 again once every complete segment is saved.
  int32_t GetLastErrorCode() const;

  // Memory and disk

  virtual void ReleaseMemory(bool force) = 0;
  virtual void ReleaseMemoryBack(bool /*force*/) {}
  virtual void FastReleaseMemory() {}
  virtual void RelaseAllMemory() {}
  CacheSize GetCacheSize() const;
  bool IsMemoryEmpty() const;
  bool IsDiskCacheEmpty() const;
  // Segments that should go to disk and cannot stay in memory; the manager itself releases those behind the player.
  // This is true while those that are left fill the memory budget. A scheduler then fetches nothing that the player
  // does not need soon; an offline download waits, and calls SaveNextTsToFile on its tick.
  virtual bool IsFullOfUnsavedTs() const { return false; }
  // Segments that seem to be missing may turn up on disk, with the SaveAllTsToFile that follows the store's load.
  virtual bool IsAwaitingStore() const { return false; }

  // A task of that type has started.
  virtual void SetCacheType(int32_t /*taskType*/) {}
  // The cache is no longer played from, or no longer holds a download. The disk store is not told.
  void ClearCacheType(VFS::TypeMask type);
  // The host has removed the download, whose resource the disk store now holds as the play cache's: every segment
  // saved from now on is the cache's too, whether the download goes on or not.
  virtual void TurnDownloadIntoCache() { ClearCacheType(VFS::kTypeOffline); }
  // Kept for the host; nothing acts on it.
  void SetStorageMode(int32_t mode);
  // For tasks that download nothing: lists the segments of the saved playlist, now or once the disk store has loaded.
  virtual void UseSavedPlaylist() {}
  // Catches up with the disk store, as after its load: the resource gets its type, clip count and playlist, the clips
  // of earlier runs are found, and the complete segments are saved. It takes the lock for one segment at a time, and
  // lets a thread that waits for it in between; the caller must not hold it.
  virtual void SaveAllTsToFile() {}
  // The same for the next segment alone, for a thread that holds other locks meanwhile: true when it went to disk.
  // The error of a failed save stands, whichever thread saves, until no complete segment is left off the disk.
  virtual bool SaveNextTsToFile() { return false; }
  // Forgets the disk copies, and that the resource was an offline download.
  virtual void SetCacheDeleted() {}

 protected:
  explicit CacheManager(std::string key) : m_strKey(std::move(key)) {}

  [[nodiscard]] publiclib::RecursiveLock Lock() const { return m_mutex.Lock(); }
  // For a batch that lets go of the lock between its steps, so that no thread waits for more than one step: returns
  // once a thread that was waiting has had its turn. Called without the lock.
  void LetWaiterIn() const { m_mutex.LetWaiterIn(); }

  // The rest is used under the lock.

  // Called for a segment that has just become complete, with the lock that the caller took, which a write lets go of
  // meanwhile: the list may change before it returns.
  virtual bool SaveToFile(int32_t /*sequenceId*/, publiclib::RecursiveLock& /*lock*/) { return true; }
  // The player has gone back to an earlier segment.
  virtual void OnSeekBack() {}

  // Held within an int32_t, as callers cut it to one.
  static float ToSeconds(double sum);

  int32_t Count() const { return static_cast<int32_t>(m_lsTSCache.size()); }
  TSCache& At(int32_t index) const { return *m_lsTSCache[static_cast<size_t>(index)]; }
  // -1, or null, when the segment is not listed.
  int32_t GetTsIndex(int32_t sequenceId) const;
  TSCache* GetTsCache(int32_t sequenceId) const;
  // From the `count` segments that end at `lastIndex`.
  void MeasureCodeRate(int32_t lastIndex, int32_t count);
  TsBitmapList GetTsBitmaps(int32_t firstIndex, int32_t count) const;
  bool IsOfflineCache() const;
  bool IsPlayCacheOnly() const;

  const std::string m_strKey;
  TSCache::CheckCounts m_checks;
  std::deque<std::unique_ptr<TSCache>> m_lsTSCache;  // with consecutive sequence ids
  int32_t m_nReadSequenceID = -1;
  int32_t m_nLastCompletedSequenceID = -1;
  int32_t m_nEndSequenceID = -1;
  VFS::TypeMask m_nCacheType = 0;
  int32_t m_nLastError = kCacheOk;
  int32_t m_nFlowBreaks = 0;
  float m_fTotalDuration = 0;
  CacheCounters m_counters;
  CacheUsage m_usage;
  bool m_bHasPlaylist = false;
  bool m_bFlowBroken = false;

 private:
  TSCache* GetTsCache(std::string_view fileName) const;
  TSCache* GetTsCacheOrLog(int32_t sequenceId) const;
  const PieceMap* GetTsPieceMap(int32_t sequenceId) const;
  std::vector<const PieceMap*> GetUnfinishedPieceMaps() const;
  int32_t ReadIndex() const;
  std::vector<const TSCache*> FindUnfinished(int32_t firstIndex, int32_t count) const;
  std::vector<const TSCache*> FindComplete(bool leadingOnly) const;
  TSCache::ReadResult Read(TSCache& segment, int64_t offset, MutableByteSpan buffer, TSCache::Reader reader);

  mutable publiclib::HandOverMutex m_mutex;
  int32_t m_nStartSequenceID = -1;
  int32_t m_nCodeRate = 0;
  int32_t m_nStorageMode = 0;
  bool m_bEndLimit = false;
};

}  // namespace zrp2p
