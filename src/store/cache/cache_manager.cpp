// What reads, writes and changes the segments. The questions about them are in cache_manager_queries.cpp.

#include "store/cache/cache_manager.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "config/shared_state.h"

namespace zrp2p {

// Finds segments by sequence id or file name and does the work that changes them: storing received
// data, serving it to the player and to peers, installing torrents, and tracking requests and the
// read position. Public operations work under the manager's lock: they look the segment up and
// hand the work to it, while totals and positions are kept here. Received bytes go through
// WriteData, which passes a completed segment on to SaveToFile; both readers go through Read,
// which counts the disk accesses. The lookups and MeasureCodeRate take no lock themselves, so
// their caller must hold it.
int32_t CacheManager::GetTsIndex(int32_t sequenceId) const {
  if (m_lsTSCache.empty()) return -1;
  // Ids are consecutive, so the distance from the first one is the index: with 100 in front, 103
  // is at index 3, and 99 gives -1. The subtraction is done in 64 bits, as the difference of two
  // int32_t values may not fit in one.
  const int64_t index = int64_t{sequenceId} - At(0).SequenceID();
  return index >= 0 && index < Count() ? static_cast<int32_t>(index) : -1;
}

TSCache* CacheManager::GetTsCache(int32_t sequenceId) const {
  const int32_t index = GetTsIndex(sequenceId);
  return index < 0 ? nullptr : &At(index);
}

TSCache* CacheManager::GetTsCache(std::string_view fileName) const {
  // Without a leading digit there is no id in the name, so such a name, or an empty one, finds
  // nothing.
  const bool isNumbered = !fileName.empty() && fileName.front() >= '0' && fileName.front() <= '9';
  return isNumbered ? GetTsCache(ToInt32(fileName)) : nullptr;
}

TSCache* CacheManager::GetTsCacheOrLog(int32_t sequenceId) const {
  TSCache* segment = GetTsCache(sequenceId);
  if (!segment) {
    LOG_ERROR("P2PKey: %s, GetTsCache(%d) failed, m_lsTSCache.size() = %d", m_strKey.c_str(), sequenceId, Count());
  }
  return segment;
}

void CacheManager::ClearTsCache() {
  const auto lock = Lock();
  for (const auto& segment : m_lsTSCache) {
    // Must run before the list is cleared: what the segments still hold is counted as unread
    // unless the player got to their end.
    if (!segment->IsReadFinished()) m_usage.unreadBytes += segment->HeldSize();
  }
  m_lsTSCache.clear();
  m_fTotalDuration = 0;
  m_nStartSequenceID = m_nReadSequenceID = m_nLastCompletedSequenceID = -1;
  m_nLastError = kCacheOk;
  m_bHasPlaylist = m_bEndLimit = false;
}

int32_t CacheManager::WriteData(int32_t sequenceId, int64_t offset, ByteSpan data, bool fromPeer) {
  // Not const, because SaveToFile takes this lock by reference and lets go of it while it writes.
  auto lock = Lock();
  TSCache* segment = GetTsCacheOrLog(sequenceId);
  if (!segment) return 0;
  const TSCache::WriteResult result = segment->WriteData(offset, data, fromPeer);
  (fromPeer ? m_counters.p2pBytes : m_counters.httpBytes) += result.written;
  (fromPeer ? m_counters.p2pRepeatedBytes : m_counters.httpRepeatedBytes) += result.duplicate;
  // Data that adds nothing new stops here, so a repeat sent to a complete segment does not start
  // another save.
  if (result.written == 0 || !segment->IsComplete()) return result.written;
  m_nLastCompletedSequenceID = sequenceId;
  // The list may change during the save, so `segment` must not be used after this call; that is
  // why the id is passed on. The byte counters above keep their sums even if the save fails and 0
  // is returned.
  return SaveToFile(sequenceId, lock) ? result.written : 0;
}

TSCache::ReadResult CacheManager::Read(TSCache& segment, int64_t offset, MutableByteSpan buffer,
                                       TSCache::Reader reader) {
  const TSCache::ReadResult result = segment.ReadData(offset, buffer, reader);
  if (result.error != kCacheOk) LOG_ERROR("read failed, error code: %d", result.error);
  if (result.fromDisk) ++(result.error == kCacheOk ? m_counters.readOkTimes : m_counters.readFailedTimes);
  return result;
}

int32_t CacheManager::ReadTsData(std::string_view fileName, int64_t offset, MutableByteSpan buffer) {
  const auto lock = Lock();
  TSCache* segment = GetTsCache(fileName);
  if (!segment) {
    LOG_ERROR("P2PKey: %s, GetTsCache(%s) failed, m_lsTSCache.size() = %d", m_strKey.c_str(),
              std::string(fileName).c_str(), Count());
    return 0;
  }
  if (segment->IsEmpty()) {
    segment->UpdateAccessTime();
    return 0;
  }
  // A size of 0 is one not yet learnt, so no offset can be called past the end. With 1000 bytes,
  // offset 999 is still read and 1000 gives kOffsetPastEnd.
  if (segment->FileSize() > 0 && offset >= segment->FileSize()) return kOffsetPastEnd;

  const TSCache::ReadResult result = Read(*segment, offset, buffer, TSCache::Reader::Player);
  // A player that only comes before the data has met no error.
  if (result.error == kCacheNoData) return 0;
  if (result.error != kCacheOk) {
    m_nLastError = result.error;
    return 0;
  }
  segment->UpdateAccessTime();
  if (result.fromDisk) m_usage.readFromFileBytes += result.length;
  // Reaching the last byte is what counts as finished, whatever was read before: 100 bytes from
  // offset 900 finish a segment of 1000. The read position then moves here directly, without
  // OnSeekBack.
  if (offset + result.length == segment->FileSize()) {
    LOG_INFO("read %s %s finish, file size: %d", m_strKey.c_str(), std::string(fileName).c_str(), segment->FileSize());
    segment->SetReadFinished(true);
    m_nReadSequenceID = segment->SequenceID();
  }
  return result.length;
}

int32_t CacheManager::ReadPieceData(int32_t piece, int32_t sequenceId, MutableByteSpan buffer, uint32_t& checkCode) {
  const auto lock = Lock();
  checkCode = 0;
  TSCache* segment = GetTsCacheOrLog(sequenceId);
  if (!segment) return 0;
  // The message carries the word of the block whose index is that of the piece. No receiver checks by it.
  const auto& blocks = segment->Torrent().blocks;
  if (piece >= 0 && piece < std::ssize(blocks)) checkCode = FirstWord(blocks[piece].check);

  // Widened before the multiplication, so that a large piece number cannot overflow an int32_t.
  const TSCache::ReadResult result = Read(*segment, int64_t{piece} * kPieceSize, buffer, TSCache::Reader::Peer);
  m_counters.uploadBytes += result.length;
  SharedState::UploadTotal.Add(result.length);
  if (result.fromDisk) m_counters.uploadFromFileBytes += result.length;
  return result.length;
}

void CacheManager::SetTsUrl(int32_t sequenceId, std::string url) {
  const auto lock = Lock();
  if (TSCache* segment = GetTsCache(sequenceId)) segment->SetUrl(std::move(url));
}

bool CacheManager::SetTsFileSize(int32_t sequenceId, int64_t size) {
  const auto lock = Lock();
  TSCache* segment = GetTsCache(sequenceId);
  // A segment that is not listed gives true, so that false is left to mean a refused size.
  return !segment || segment->SetFileSize(size);
}

int32_t CacheManager::SetTorrent(std::span<const TorrentInfo> torrents) {
  if (torrents.empty()) return kCacheTorrentEmpty;
  const auto lock = Lock();
  for (const TorrentInfo& torrent : torrents) {
    TSCache* segment = GetTsCache(torrent.SequenceID);
    // Stops at the first refusal without undoing anything: if the third of five records is
    // refused, the first two stay installed and the last two are not looked at. Records of
    // unlisted segments are passed over.
    if (const int32_t error = segment ? segment->SetTorrent(torrent) : kCacheOk) return error;
  }
  return kCacheOk;
}

void CacheManager::SetTsEmpty(int32_t sequenceId) {
  const auto lock = Lock();
  if (TSCache* segment = GetTsCache(sequenceId)) segment->SetEmpty();
}

void CacheManager::UpdateTsAccessTime(std::string_view fileName) {
  const auto lock = Lock();
  if (TSCache* segment = GetTsCache(fileName)) segment->UpdateAccessTime();
}

void CacheManager::ClearTs(int32_t sequenceId) {
  const auto lock = Lock();
  if (TSCache* segment = GetTsCache(sequenceId)) {
    segment->ClearMemory();
    segment->ClearCache();
  }
}

void CacheManager::SetPieceState(int32_t sequenceId, ByteRange range, PieceState state) {
  const auto lock = Lock();
  if (TSCache* segment = GetTsCache(sequenceId)) segment->SetPieceState(range, state);
}

void CacheManager::SetPiecesRequestedFromPeer(int32_t sequenceId, int32_t firstPiece, int32_t count) {
  constexpr int32_t kMaxPieces = kMaxTsSize / kPieceSize;
  if (firstPiece < 0 || firstPiece >= kMaxPieces || count < 1) return;
  // Cutting `count` before adding keeps the sum below twice kMaxPieces, even for a count near
  // INT32_MAX.
  const int32_t end = firstPiece + std::min(count, kMaxPieces);
  // Both ends of a range belong to it, hence the -1: first piece 2 and count 3 give end 5, which
  // marks pieces 2, 3 and 4.
  SetPieceState(sequenceId, {firstPiece * kPieceSize, end * kPieceSize - 1}, PieceState::PeerRequested);
}

void CacheManager::ClearPieceRequest(int32_t sequenceId, int32_t piece) {
  const auto lock = Lock();
  TSCache* segment = GetTsCache(sequenceId);
  // Only a request to a peer is taken back. A piece that has since arrived, or is now asked for
  // over HTTP, keeps its state.
  if (!segment || segment->Pieces().GetState(piece) != PieceState::PeerRequested) return;
  segment->SetPieceState({piece * kPieceSize, piece * kPieceSize}, PieceState::Empty);
}

void CacheManager::SetReadSequenceID(int32_t sequenceId, bool isStart) {
  const auto lock = Lock();
  if (isStart) {
    m_nStartSequenceID = sequenceId;
  } else if (sequenceId < std::exchange(m_nReadSequenceID, sequenceId)) {
    // The exchange has already stored the new position, so the hook sees it. Going from 12 to 8
    // gets here; the first position after -1 does not, nor does setting a start.
    OnSeekBack();
  }
}

void CacheManager::SetEndSequenceID(int32_t sequenceId, bool isLimit) {
  const auto lock = Lock();
  m_nEndSequenceID = sequenceId;
  m_bEndLimit = isLimit;
}

void CacheManager::ResetReadState() {
  const auto lock = Lock();
  for (const auto& segment : m_lsTSCache) segment->SetReadFinished(false);
  m_nStartSequenceID = m_nReadSequenceID = -1;
}

void CacheManager::MeasureCodeRate(int32_t lastIndex, int32_t count) {
  double size = 0;
  double duration = 0;
  for (int32_t i = lastIndex; i >= 0 && lastIndex - i < count; --i) {
    size += At(i).FileSize();
    duration += At(i).Duration();
  }
  // The old rate stands when no size or no duration is known, which also avoids a division by
  // zero. With lastIndex 9 and count 3, segments 9, 8 and 7 are summed; at 1,000,000 bytes and 5
  // seconds each they give 200,000.
  if (size > 0 && duration > 0) m_nCodeRate = static_cast<int32_t>(std::min<double>(size / duration, INT32_MAX));
}

CacheUsage CacheManager::TakeUsage() {
  const auto lock = Lock();
  // Read and reset under one lock, so that no bytes added by another thread fall between the two.
  return std::exchange(m_usage, {});
}

int32_t CacheManager::GetCheckFailedBlockNum() {
  const auto lock = Lock();
  // Only the number of blocks starts again; m_checks.failedBytes is left alone, as GetCounters
  // reports it as a running total.
  return std::exchange(m_checks.failed, 0);
}

int32_t CacheManager::GetCheckOkBlockNum() {
  const auto lock = Lock();
  return std::exchange(m_checks.passed, 0);
}

void CacheManager::ClearCacheType(VFS::TypeMask type) {
  const auto lock = Lock();
  // Other types stay set. Taking kTypeOffline from a resource that also has kTypeCache makes
  // IsPlayCacheOnly true.
  m_nCacheType &= ~type;
}

void CacheManager::SetStorageMode(int32_t mode) {
  const auto lock = Lock();
  m_nStorageMode = mode;
}

}  // namespace zrp2p
