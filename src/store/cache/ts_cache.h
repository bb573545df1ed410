// One segment of a video, from its first piece to its copy on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "store/cache/m3u8.h"
#include "store/cache/piece_map.h"
#include "store/cache/torrent_info.h"
#include "store/vfs/types.h"
#include "store/vfs/vfs.h"

namespace zrp2p {

enum CacheError : int32_t {
  kCacheOk = 0,
  kCacheTorrentEmpty = 67602,
  kCacheTorrentSizeMismatch = 67603,
  kCacheTorrentInvalid = 67604,
  kCacheDiskErrorBase = 67872,  // plus the disk store's code
  kCacheShortTransfer = 68096,
  kCacheOpenFailed = 68097,
  kCacheInvalidBuffer = 68098,
  kCacheInvalidOffset = 68099,
  kCacheNoData = 68100
};

// Only its manager reaches a segment, under the manager's lock. A block that holds peer data is checked within the call
// that completes it, so nobody else sees it complete and unchecked. The buffer counts towards SharedState::MemoryTotal
// for as long as the segment holds it; a save under way may keep it alive one write longer.
class TSCache {
 public:
  struct WriteResult {
    int32_t written = 0;
    int32_t duplicate = 0;
  };
  struct ReadResult {
    int32_t error = kCacheOk;
    int32_t length = 0;  // 0 without an error: not there yet
    bool fromDisk = false;
  };
  struct CheckCounts {
    int32_t passed = 0;
    int32_t failed = 0;
    int64_t failedBytes = 0;
  };
  enum class Reader { Player, Peer };

  TSCache(const TSCache&) = delete;
  TSCache& operator=(const TSCache&) = delete;
  virtual ~TSCache();

  // Takes the entry's address, duration and discontinuity; the data stay.
  void Refresh(const ExtInf& entry);
  void SetUrl(std::string url);
  // Another size than the known one drops the data, the disk copy and the check values. False for a size that cannot
  // be held, which changes nothing.
  bool SetFileSize(int64_t size);
  int32_t SetTorrent(const TorrentInfo& torrent);

  // Takes whole pieces only; from a peer, exactly one.
  WriteResult WriteData(int64_t offset, ByteSpan data, bool fromPeer);
  // A disk copy that fails is forgotten, so that the segment is fetched again.
  ReadResult ReadData(int64_t offset, MutableByteSpan buffer, Reader reader);
  void SetPieceState(ByteRange range, PieceState state) { m_pieceMap.SetRangeState(range, state); }

  // Whether the segment is complete in memory and has the check value of the whole file; logs the verdict. Downloads
  // rely on the checks of the blocks instead.
  virtual bool CheckTsData() const = 0;

  // A save in three steps, so that the write holds no lock of the manager. BeginSave, under the lock, shares the
  // complete bytes with the save and marks the segment as being saved, which no other save then takes. OpenForSave,
  // still under the lock, opens the clip, and WriteToVFS writes it without the lock. EndSave, under the lock again,
  // moves the segment to the disk store when the write succeeded and the save still stands; whatever dropped or
  // changed the bytes meanwhile, or forgot the disk copies, voids it. A failure, or a void save, leaves the segment in
  // memory. The mark lasts only as long as a copy of the save: a save that ends in any other way, an exception
  // included, leaves the segment saveable again.
  struct PendingSave {
    uint64_t id = 0;
    int32_t sequenceId = -1;
    std::shared_ptr<const uint8_t[]> data;
    int32_t size = 0;
    VFS::TypeMask type = 0;  // the manager's cache type when the save began
    std::shared_ptr<const bool> alive;
  };
  // Nothing unless IsSaveable.
  std::optional<PendingSave> BeginSave(VFS::TypeMask cacheType);
  // Whether the save is this segment's and nothing has voided it yet.
  bool IsSaving(const PendingSave& save) const;
  // These touch no segment: the one that began the save may be gone meanwhile. The clip is opened under the manager's
  // lock, under which a new clip count deletes the clips of another cut: the count then either comes first, and the
  // save is void before it opens, or closes the clip under the write, which then fails.
  static int32_t OpenForSave(const std::string& key, const PendingSave& save, VFS::FileHandle& file);
  static int32_t WriteToVFS(const std::string& key, const PendingSave& save, VFS::FileHandle file);
  // Whether the save stood; false also for a save that is not this segment's.
  bool EndSave(const PendingSave& save, bool written);
  // Takes over the clip that the disk store holds, unless the segment is known to have another size.
  void SetFoundOnDisk(int64_t size);
  void ClearMemory();
  // Deletes the disk copy, unless it belongs to an offline download.
  void ClearCache();
  // Forgets the disk copy.
  void SetCacheDeleted();

  void UpdateAccessTime();
  void SetReadFinished(bool finished) { m_bReadFinished = finished; }
  void SetEmpty() { m_bEmpty = true; }

  int32_t SequenceID() const { return m_nSequenceId; }
  std::string FileName() const { return std::to_string(m_nSequenceId) + ".ts"; }
  const std::string& Url() const { return m_strUrl; }
  const std::string& Query() const { return m_strQuery; }
  float Duration() const { return m_fDuration; }
  int32_t FileSize() const { return m_pieceMap.Layout().fileSize; }
  int32_t DataSize() const { return m_pData ? FileSize() : 0; }
  // What the segment takes up, in memory or on disk.
  int32_t HeldSize() const { return m_bSaved ? FileSize() : DataSize(); }
  int32_t AgeMs() const;
  int32_t IdleMs() const;
  const PieceMap& Pieces() const { return m_pieceMap; }
  const TorrentInfo& Torrent() const { return m_torrent; }
  bool HasMD5() const { return m_torrent.check != CheckValue{}; }
  virtual bool AcceptsPeerData() const = 0;
  bool IsComplete() const { return m_pieceMap.IsComplete(); }
  bool IsSaved() const { return m_bSaved; }
  // Complete and not on disk, also while it is being saved.
  bool IsUnsaved() const { return IsComplete() && !m_bSaved; }
  bool IsBeingSaved() const { return m_nSaveId != 0 && !m_saveAlive.expired(); }
  bool IsSaveable() const { return IsUnsaved() && !IsBeingSaved(); }
  bool IsReadFinished() const { return m_bReadFinished; }
  bool IsEmpty() const { return m_bEmpty; }
  bool IsDiscontinuity() const { return m_bDiscontinuity; }

 protected:
  // The key and the counts are the manager's, and outlive the segment.
  TSCache(const std::string& key, int32_t sequenceId, const ExtInf& entry, CheckCounts& checks);

  // Lays out a segment whose size is still unknown, without check values.
  void SetLayout(const BlockLayout& layout) { m_pieceMap.Init(layout); }
  // Empty unless the segment is complete in memory.
  ByteSpan CompleteData() const { return IsUnsaved() ? ByteSpan(m_pData.get(), FileSize()) : ByteSpan(); }

  const std::string& m_strKey;

 private:
  // Whether the bytes have the check value of that block of the torrent; logs the verdict.
  virtual bool CheckBlockData(int32_t block, ByteSpan data) const = 0;

  bool IsWritable(int64_t offset, ByteSpan data, bool fromPeer) const;
  void WriteBlock(int32_t block, int32_t offset, ByteSpan data, bool fromPeer, WriteResult& result);
  // Null, and logged, when the memory is short.
  std::shared_ptr<uint8_t[]> NewBuffer() const;
  bool AllocateBuffer();
  // Gives the segment a buffer of its own in place of one that a save still reads.
  bool UnshareBuffer();
  void CheckBlock(int32_t block);
  ReadResult ReadFromDisk(int32_t offset, MutableByteSpan buffer);
  int32_t PlayableSize() const;
  void FreeBuffer();
  void ResetIfGone();
  void BecomeSaved();

  const int32_t m_nSequenceId;
  const uint64_t m_nCreateTime;
  uint64_t m_nAccessTime;
  CheckCounts& m_checks;
  std::string m_strUrl;
  std::string m_strQuery;  // with its '?'
  float m_fDuration = 0;
  TorrentInfo m_torrent;  // without blocks, or with those of the piece map
  PieceMap m_pieceMap;
  std::shared_ptr<uint8_t[]> m_pData;  // never beside a disk copy; shared only with a save under way
  bool m_bDiscontinuity = false;
  bool m_bReadFinished = false;
  bool m_bEmpty = false;  // cannot be had, and is skipped
  bool m_bSaved = false;
  uint64_t m_nSaveId = 0;  // of the save under way
  std::weak_ptr<const bool> m_saveAlive;
  bool m_bSaveVoid = false;
};

// Checked by the MD5 hashes of the torrent, without which it takes nothing from peers.
class TSCacheVod final : public TSCache {
 public:
  TSCacheVod(const std::string& key, int32_t sequenceId, const ExtInf& entry, CheckCounts& checks);

  bool AcceptsPeerData() const override { return HasMD5(); }
  bool CheckTsData() const override;

 private:
  bool CheckBlockData(int32_t block, ByteSpan data) const override;
};

// Checked by the CRC-16 codes of the playlist, when that has any.
class TSCacheLive final : public TSCache {
 public:
  TSCacheLive(const std::string& key, const ExtInf& entry, CheckCounts& checks);

  bool AcceptsPeerData() const override { return !m_bCodesListed || !Torrent().blocks.empty(); }
  bool CheckTsData() const override;

 private:
  bool CheckBlockData(int32_t block, ByteSpan data) const override;

  // Codes that turn out to be of no use leave the segment to the CDN rather than unchecked.
  const bool m_bCodesListed;
};

// For the log: the memory and disk cache totals beside their budgets.
std::string DescribeTotals();

// CRC-16/XMODEM.
uint16_t Crc16(ByteSpan data);

}  // namespace zrp2p
