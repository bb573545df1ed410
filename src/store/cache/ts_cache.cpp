/*
 * Takes one segment from its first written piece, through a buffer in memory, to a clip on disk.
 * WriteData allocates the buffer on the first accepted write and marks pieces in the piece map; a
 * block completed with peer data goes through CheckBlock, which clears it on failure. ReadData
 * serves from the buffer or the clip. BeginSave, OpenForSave, WriteToVFS and EndSave run in that
 * order, after which BecomeSaved gives up the buffer for the clip. The piece map describes
 * whichever copy exists, so ResetIfGone wipes it once neither does.
 */
#include "store/cache/ts_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "store/vfs/vfs.h"

namespace zrp2p {

namespace {

// Without a '?' find returns npos, which min turns into the end of the text, so substr yields an
// empty string instead of throwing.
std::string QueryOf(std::string_view address) {
  return std::string(address.substr(std::min(address.find('?'), address.size())));
}

// How much of a segment must be there before the player may start on it: the faster the CDN, the less.
int32_t RequiredPercent(int64_t bytesPerSecond) {
  // The comparisons run from the fastest case down, the last one being 1.2 times the bit rate in
  // integers. At 100000 bytes per second, a speed of 250000 gets TsCompletePercent3, while exactly
  // 120000 still gets TsCompletePercent1.
  const int64_t speed = SharedState::AvgHttpSpeed();
  if (bytesPerSecond <= 0) return GlobalConfig::TsCompletePercent1();
  if (speed > 3 * bytesPerSecond) return GlobalConfig::TsCompletePercent4();
  if (speed > 2 * bytesPerSecond) return GlobalConfig::TsCompletePercent3();
  if (5 * speed > 6 * bytesPerSecond) return GlobalConfig::TsCompletePercent2();
  return GlobalConfig::TsCompletePercent1();
}

// Saves are told apart across segments, as a list may be replaced by one with the same sequence ids.
std::atomic<uint64_t> g_nLastSaveId = 0;

}  // namespace

TSCache::TSCache(const std::string& key, int32_t sequenceId, const ExtInf& entry, CheckCounts& checks)
    : m_strKey(key),
      m_nSequenceId(sequenceId),
      m_nCreateTime(GetTickCountMs()),
      m_nAccessTime(m_nCreateTime),
      m_checks(checks),
      m_pieceMap(sequenceId) {
  Refresh(entry);
}

// Takes the buffer out of the memory total and voids a save under way; a clip on disk stays.
TSCache::~TSCache() { FreeBuffer(); }

void TSCache::Refresh(const ExtInf& entry) {
  m_strUrl = entry.url;
  m_strQuery = QueryOf(entry.uri);
  m_fDuration = entry.duration;
  m_bDiscontinuity = entry.discontinuity;
}

void TSCache::SetUrl(std::string url) {
  m_strUrl = std::move(url);
  m_strQuery = QueryOf(m_strUrl);
}

void TSCache::UpdateAccessTime() { m_nAccessTime = GetTickCountMs(); }
int32_t TSCache::AgeMs() const { return ElapsedMs(m_nCreateTime); }
int32_t TSCache::IdleMs() const { return ElapsedMs(m_nAccessTime); }

bool TSCache::SetFileSize(int64_t size) {
  if (size < 1 || size > kMaxTsSize) {
    LOG_ERROR("P2PKey: %s, ts[%d] file size %" PRId64 " is refused", m_strKey.c_str(), m_nSequenceId, size);
    return false;
  }
  if (size == FileSize()) return true;
  // Both clears subtract the old FileSize() from the shared totals, so they must come before Init
  // replaces the layout.
  ClearMemory();
  ClearCache();
  // The clip of an offline download stays on disk until the new one replaces it.
  m_bSaved = false;
  ResetIfGone();
  // The old blocks no longer fit the new map. A live segment whose playlist had codes refuses peer
  // data from here until SetTorrent brings blocks again.
  m_torrent = {};
  m_pieceMap.Init(BlockLayout::ForSize(static_cast<int32_t>(size)));
  return true;
}

int32_t TSCache::SetTorrent(const TorrentInfo& torrent) {
  const std::optional<BlockLayout> layout = torrent.Layout();
  if (!layout) {
    LOG_ERROR("P2PKey: %s, ts[%d] block list does not describe %d bytes", m_strKey.c_str(), m_nSequenceId,
              torrent.nFileSize);
    return kCacheTorrentInvalid;
  }
  if (FileSize() != 0 && FileSize() != torrent.nFileSize) {
    LOG_INFO("P2PKey: %s, ts[%d] torrent file size is not match, cdn size = %d, torrent size = %d", m_strKey.c_str(),
             m_nSequenceId, FileSize(), torrent.nFileSize);
    return kCacheTorrentSizeMismatch;
  }
  if (torrent == m_torrent) return kCacheOk;

  // Copied before anything changes, so that running out of memory here leaves the old map and the
  // old torrent together.
  TorrentInfo copy = torrent;
  m_pieceMap.Init(*layout);
  m_torrent = std::move(copy);
  // The checks below may reject bytes that the save is writing, so it must not stand.
  if (IsBeingSaved()) m_bSaveVoid = true;
  // Grouped anew, peer pieces can form complete blocks that no check has seen.
  for (int32_t block = 0; block < layout->blockCount; ++block) CheckBlock(block);
  return kCacheOk;
}

bool TSCache::IsWritable(int64_t offset, ByteSpan data, bool fromPeer) const {
  const int64_t length = std::ssize(data);
  // Subtracting the length, rather than adding it to the offset, cannot overflow. While the size
  // is still 0 the right side is negative, so every write is refused.
  if (length < 1 || offset < 0 || offset > FileSize() - length) return false;
  if (offset % kPieceSize != 0) {
    LOG_ERROR("P2PKey: %s, nOffset: %d can not div by 1024 !!!", m_strKey.c_str(), static_cast<int32_t>(offset));
    return false;
  }
  // The last piece may be short: with pieces of 1024 bytes, a file of 2500 takes 452 bytes at
  // offset 2048 and 1024 bytes at the offsets before it.
  return !fromPeer || (AcceptsPeerData() && length == std::min<int64_t>(kPieceSize, FileSize() - offset));
}

std::shared_ptr<uint8_t[]> TSCache::NewBuffer() const {
  try {
    // The bytes start uninitialised; they mean something only where the piece map marks a piece as
    // held.
    return std::make_shared_for_overwrite<uint8_t[]>(FileSize());
  } catch (const std::bad_alloc&) {
    LOG_ERROR("P2PKey: %s, alloc memory failed !!! m_torrent.nFileSize = %d", m_strKey.c_str(), FileSize());
    return nullptr;
  }
}

bool TSCache::AllocateBuffer() {
  m_pData = NewBuffer();
  if (!m_pData) return false;
  SharedState::MemoryTotal.Add(FileSize());
  return true;
}

// The memory total stays as it is, since the segment still holds one buffer of the same size. The
// save is voided because its bytes and the segment's now part ways.
bool TSCache::UnshareBuffer() {
  std::shared_ptr<uint8_t[]> own = NewBuffer();
  if (!own) return false;
  std::memcpy(own.get(), m_pData.get(), static_cast<size_t>(FileSize()));
  m_pData = std::move(own);
  m_bSaveVoid = true;
  return true;
}

TSCache::WriteResult TSCache::WriteData(int64_t offset, ByteSpan data, bool fromPeer) {
  if (!IsWritable(offset, data, fromPeer)) return {};
  const auto start = static_cast<int32_t>(offset);
  const auto length = static_cast<int32_t>(data.size());
  if (IsComplete()) {
    LOG_INFO("P2PKey: %s, ts(%d) is downloaded !!! isP2P = %d, nOffset: %d", m_strKey.c_str(), m_nSequenceId, fromPeer,
             start);
    return {.duplicate = length};
  }
  // A peer never overwrites a held piece, whereas data from elsewhere may, and is then counted as
  // both written and duplicate.
  if (fromPeer && m_pieceMap.IsPieceHeld(start / kPieceSize)) return {.duplicate = length};
  if (!m_pData && !AllocateBuffer()) return {};
  // Under the manager's lock a save holds the buffer from BeginSave to EndSave, so the count is exact here.
  if (m_pData.use_count() > 1 && !UnshareBuffer()) return {};

  // A trailing part of a piece is left out unless it ends the file. With pieces of 1024 bytes,
  // 2500 bytes at offset 0 of a longer file end at 2048, and the caller sees 2048 written.
  const int32_t end = start + length == FileSize() ? FileSize() : start + length / kPieceSize * kPieceSize;
  const BlockLayout& layout = m_pieceMap.Layout();
  WriteResult result;
  // Goes block by block, so that each block is checked as soon as its own last piece is in.
  // WriteBlock advances result.written, which moves both the position and the place in the data.
  for (int32_t position = start; position < end; position = start + result.written) {
    const int32_t block = m_pieceMap.GetBlockIndex(position / kPieceSize);
    const int32_t stop = std::min(end, layout.BlockStart(block) + layout.BlockLength(block));
    WriteBlock(block, position, data.subspan(result.written, stop - position), fromPeer, result);
  }
  return result;
}

void TSCache::WriteBlock(int32_t block, int32_t offset, ByteSpan data, bool fromPeer, WriteResult& result) {
  // Taken before the pieces are marked, so that only the write that completes the block has it
  // checked.
  const bool wasComplete = m_pieceMap.IsBlockComplete(block);
  const auto length = static_cast<int32_t>(data.size());
  std::memcpy(&m_pData[offset], data.data(), data.size());
  for (int32_t done = 0; done < length; done += kPieceSize) {
    const int32_t piece = (offset + done) / kPieceSize;
    if (m_pieceMap.IsPieceHeld(piece)) result.duplicate += std::min(kPieceSize, length - done);
    m_pieceMap.SetPieceReceived(piece, fromPeer);
  }
  // Counted even if the check then clears the block, as the loop in WriteData moves on by this
  // number.
  result.written += length;
  if (!wasComplete) CheckBlock(block);
}

void TSCache::CheckBlock(int32_t block) {
  // A block that came without any peer data is accepted unchecked, as is every block while the
  // torrent lists none.
  if (m_torrent.blocks.empty() || !m_pieceMap.IsBlockComplete(block) || !m_pieceMap.HasPeerData(block)) return;
  const int32_t length = m_pieceMap.Layout().BlockLength(block);
  const ByteSpan data(&m_pData[m_pieceMap.Layout().BlockStart(block)], length);
  // Starts as false, so that only a check that ran to its end can pass the block.
  bool passed = false;
  publiclib::RunGuarded("a block check", [&] { passed = CheckBlockData(block, data); });
  if (passed) {
    ++m_checks.passed;
    return;
  }
  ++m_checks.failed;
  m_checks.failedBytes += length;
  // The check value covers the block as a whole and cannot tell which piece is bad, so the whole
  // block is dropped.
  m_pieceMap.ClearBlock(block);
}

int32_t TSCache::PlayableSize() const {
  const int32_t size = m_pieceMap.GetContinuousSize();
  // The duration loses its fraction and counts as at least one second: 2000000 bytes over 4.8
  // seconds give 500000 per second.
  const int32_t bytesPerSecond = FileSize() / std::max(1, static_cast<int32_t>(m_fDuration));
  // All or nothing: with 1000000 bytes and 30 percent required, 299999 continuous bytes give 0 and
  // 300000 give 300000. The cap at 100 keeps a larger setting from withholding a complete segment.
  return size >= int64_t{FileSize()} * std::min(RequiredPercent(bytesPerSecond), 100) / 100 ? size : 0;
}

TSCache::ReadResult TSCache::ReadData(int64_t offset, MutableByteSpan buffer, Reader reader) {
  if (buffer.empty()) return {kCacheInvalidBuffer};
  if (!m_pData && !m_bSaved) return {kCacheNoData};
  if (offset < 0 || offset >= FileSize()) {
    LOG_ERROR("offset error, nOffset: %" PRId64 ", BufferSize: %d", offset, FileSize());
    return {kCacheInvalidOffset};
  }
  const auto start = static_cast<int32_t>(offset);
  int32_t end = 0;
  if (reader == Reader::Player) {
    end = PlayableSize();
  } else if (m_pieceMap.IsBlockComplete(m_pieceMap.GetBlockIndex(start / kPieceSize))) {
    // A peer gets at most the rest of one piece, and only from a complete block, which has then
    // been through CheckBlock.
    end = std::min(FileSize(), (start / kPieceSize + 1) * kPieceSize);
  }
  if (start >= end) return {};

  buffer = buffer.first(std::min<size_t>(buffer.size(), end - start));
  // The saved flag decides, as there is no buffer beside a disk copy.
  if (m_bSaved) return ReadFromDisk(start, buffer);
  std::memcpy(buffer.data(), &m_pData[start], buffer.size());
  return {.length = static_cast<int32_t>(buffer.size())};
}

TSCache::ReadResult TSCache::ReadFromDisk(int32_t offset, MutableByteSpan buffer) {
  int32_t error = kCacheOpenFailed;
  if (const VFS::FileHandle file =
          VFS::OpenFile(m_strKey, m_nSequenceId, FileSize(), VFS::kTypeCache, VFS::Access::Read)) {
    size_t count = 0;
    const VFS::Result result = VFS::ReadFile(file, offset, buffer, count);
    if (result == VFS::kOk && count == buffer.size()) return {kCacheOk, static_cast<int32_t>(count), true};
    LOG_ERROR("P2PKey: %s, ts[%d] read to file failed !!! ret= %d", m_strKey.c_str(), m_nSequenceId, result);
    // A read that reports success but delivers too few bytes has no disk store code, hence the
    // separate error.
    error = result == VFS::kOk ? kCacheShortTransfer : kCacheDiskErrorBase + result;
  } else {
    LOG_ERROR("P2PKey: %s, ts[%d] vfs open failed !!!", m_strKey.c_str(), m_nSequenceId);
  }
  m_bSaved = false;
  ResetIfGone();
  return {error, 0, true};
}

std::optional<TSCache::PendingSave> TSCache::BeginSave(VFS::TypeMask cacheType) {
  if (!IsSaveable()) return std::nullopt;
  auto alive = std::make_shared<const bool>(true);
  m_saveAlive = alive;
  // Counting up before use means that no save gets id 0, which stands for no save under way.
  m_nSaveId = ++g_nLastSaveId;
  m_bSaveVoid = false;
  return PendingSave{.id = m_nSaveId,
                     .sequenceId = m_nSequenceId,
                     .data = m_pData,
                     .size = FileSize(),
                     .type = cacheType,
                     .alive = std::move(alive)};
}

bool TSCache::IsSaving(const PendingSave& save) const {
  // The id test rules out a default PendingSave, which would otherwise match an idle segment.
  // Comparing the buffers catches one that was freed or replaced.
  return save.id != 0 && save.id == m_nSaveId && !m_bSaveVoid && m_pData == save.data && IsUnsaved();
}

int32_t TSCache::OpenForSave(const std::string& key, const PendingSave& save, VFS::FileHandle& file) {
  file = VFS::OpenFile(key, save.sequenceId, save.size, save.type, VFS::Access::Replace);
  if (file) return kCacheOk;
  LOG_ERROR("P2PKey: %s, ts[%d] vfs open failed !!!", key.c_str(), save.sequenceId);
  return kCacheOpenFailed;
}

int32_t TSCache::WriteToVFS(const std::string& key, const PendingSave& save, VFS::FileHandle file) {
  const int32_t id = save.sequenceId;
  // Read without the lock: the save's own reference keeps the bytes alive, and it raises the use
  // count that makes WriteData copy the buffer before changing it.
  const ByteSpan data(save.data.get(), static_cast<size_t>(save.size));
  size_t written = 0;
  if (const VFS::Result result = VFS::WriteFile(file, data, written); result != VFS::kOk) {
    LOG_ERROR("P2PKey: %s, ts[%d] save to file failed !!! rc= %d", key.c_str(), id, result);
    return kCacheDiskErrorBase + result;
  }
  if (written != data.size()) {
    LOG_ERROR("P2PKey: %s, ts[%d] save to file failed!!! fileSise: %d, realLength= %" PRId64, key.c_str(), id,
              save.size, static_cast<int64_t>(written));
    return kCacheShortTransfer;
  }
  return kCacheOk;
}

bool TSCache::EndSave(const PendingSave& save, bool written) {
  // An outdated save returns here without touching the mark of a newer one.
  if (save.id == 0 || save.id != m_nSaveId) return false;
  // Must be worked out before the id is reset, since IsSaving compares against it.
  const bool stands = IsSaving(save);
  m_nSaveId = 0;
  m_bSaveVoid = false;
  // A failed write of a save that still stood returns true, so the caller has to keep the two
  // outcomes apart itself.
  if (!stands || !written) return stands;
  BecomeSaved();
  LOG_INFO("P2PKey: %s, ts[%d] save to file ok, %s", m_strKey.c_str(), m_nSequenceId, DescribeTotals().c_str());
  return true;
}

void TSCache::SetFoundOnDisk(int64_t size) {
  // SetFileSize lays out the blocks when the size was unknown, and changes nothing when it is the
  // same.
  if (size > 0 && (FileSize() == 0 || FileSize() == size) && SetFileSize(size)) BecomeSaved();
}

void TSCache::BecomeSaved() {
  FreeBuffer();
  m_pieceMap.SetAllBlocksComplete();
  m_bSaved = true;
}

void TSCache::FreeBuffer() {
  if (IsBeingSaved()) m_bSaveVoid = true;
  // The task registry's recount may have left this buffer out.
  SharedState::MemoryTotal.Update([this](int64_t total) { return std::max<int64_t>(total - DataSize(), 0); });
  // Comes last, because DataSize() is 0 once the pointer is gone.
  m_pData.reset();
}

void TSCache::ResetIfGone() {
  if (m_pData || m_bSaved) return;
  m_pieceMap.Reset();
  m_bReadFinished = false;
}

void TSCache::ClearMemory() {
  if (m_pData) LOG_INFO("release memory %s, SequenceID: %d", m_strKey.c_str(), m_nSequenceId);
  FreeBuffer();
  ResetIfGone();
}

void TSCache::ClearCache() {
  if (!m_bSaved) return;
  VFS::TypeMask type = 0;
  // When the type cannot be read, the clip is treated as an ordinary one and deleted.
  if (VFS::GetResourceType(m_strKey, type) == VFS::kOk && (type & VFS::kTypeOffline)) {
    LOG_INFO("%s, cache type is offline, cacheType: %d, SequenceID: %d", m_strKey.c_str(), type, m_nSequenceId);
    return;
  }
  // If the deletion fails the segment stays saved, and reads go on using the clip.
  if (VFS::DeleteClipCache(m_strKey, m_nSequenceId) != VFS::kOk) return;
  LOG_INFO("clear cache %s, SequenceID: %d", m_strKey.c_str(), m_nSequenceId);
  SetCacheDeleted();
}

void TSCache::SetCacheDeleted() {
  // Comes before the early return, since a segment being saved is not yet marked as saved.
  if (IsBeingSaved()) m_bSaveVoid = true;
  if (!m_bSaved) return;
  SharedState::DiskCacheTotal.Add(-FileSize());
  m_bSaved = false;
  ResetIfGone();
}

std::string DescribeTotals() {
  return Format("totalMemory: %" PRId64 "MB, maxMemory: %" PRId64 "MB, totalCache: %" PRId64 "MB, maxCache: %" PRId64
                "MB",
                SharedState::MemoryTotal() >> 20, GlobalInfo::MemoryBudget() >> 20, SharedState::DiskCacheTotal() >> 20,
                GlobalConfig::GetActiveDiskBudget() >> 20);
}

}  // namespace zrp2p
