// What the schedulers, the tasks and the reports ask of a cache.

#include <algorithm>

#include "base/log.h"
#include "config/global_config.h"
#include "store/cache/cache_manager.h"

namespace zrp2p {

namespace {

// Answers questions about the segments, their progress and the manager's figures, without changing
// any of them. Public queries work under the manager's lock and return copies, with Describe
// making the snapshot of a segment. Most questions about progress start at ReadIndex and go
// through FindUnfinished or FindComplete, whose results point into the list and so hold only while
// the lock is kept. Queries call one another with the lock already taken, which works because it
// is recursive.
TsInfo Describe(const TSCache& segment) {
  return {.sequenceId = segment.SequenceID(),
          .url = segment.Url(),
          .fileSize = segment.FileSize(),
          .duration = segment.Duration(),
          .httpRange = segment.Pieces().GetHttpRange(),
          .isComplete = segment.IsComplete(),
          .hasMD5 = segment.HasMD5(),
          .torrentFileName = segment.Torrent().fileName};
}

}  // namespace

// The limit of 1e9 lies below INT32_MAX (2,147,483,647), so a later cast to int32_t stays in range
// however long the listed durations are.
float CacheManager::ToSeconds(double sum) { return static_cast<float>(std::min(sum, 1e9)); }

bool CacheManager::IsOfflineCache() const { return m_nCacheType & VFS::kTypeOffline; }

// A resource that is both a download and a play cache counts as a download, so this is false for
// it.
bool CacheManager::IsPlayCacheOnly() const { return (m_nCacheType & VFS::kTypeCache) && !IsOfflineCache(); }

// Falls back to the first segment when no position is set or its segment is not listed, so the
// result can start a loop even over an empty list.
int32_t CacheManager::ReadIndex() const { return std::max(GetTsIndex(GetReadSequenceID()), 0); }

std::vector<const TSCache*> CacheManager::FindUnfinished(int32_t firstIndex, int32_t count) const {
  std::vector<const TSCache*> found;
  for (int32_t i = firstIndex; i < Count() && std::ssize(found) < count; ++i) {
    // Segments flagged empty have nothing to fetch, so they neither appear nor use up `count`.
    if (!At(i).IsComplete() && !At(i).IsEmpty()) found.push_back(&At(i));
  }
  return found;
}

std::vector<const TSCache*> CacheManager::FindComplete(bool leadingOnly) const {
  std::vector<const TSCache*> found;
  // With the read index at 4, segments 4, 5 and 7 complete and 6 missing, the leading run is 4 and
  // 5. Without `leadingOnly` the search starts at 0 and 7 is found too.
  for (int32_t i = leadingOnly ? ReadIndex() : 0; i < Count(); ++i) {
    if (At(i).IsComplete()) {
      found.push_back(&At(i));
    } else if (leadingOnly) {
      break;
    }
  }
  return found;
}

const PieceMap* CacheManager::GetTsPieceMap(int32_t sequenceId) const {
  const TSCache* segment = GetTsCache(sequenceId);
  return segment ? &segment->Pieces() : nullptr;
}

std::vector<const PieceMap*> CacheManager::GetUnfinishedPieceMaps() const {
  std::vector<const PieceMap*> maps;
  for (const TSCache* segment : FindUnfinished(ReadIndex(), GlobalConfig::MaxPeerChooseTsNum())) {
    // Tested after the limit has been applied: if two of five chosen segments take no peer data,
    // three maps are returned and no later segments fill the gap.
    if (segment->AcceptsPeerData()) maps.push_back(&segment->Pieces());
  }
  return maps;
}

bool CacheManager::HasPlaylist() const {
  const auto lock = Lock();
  return m_bHasPlaylist;
}

bool CacheManager::IsFlowBroken() const {
  const auto lock = Lock();
  return m_bFlowBroken;
}

int32_t CacheManager::GetFlowBreakCount() const {
  const auto lock = Lock();
  return m_nFlowBreaks;
}

std::optional<TsInfo> CacheManager::GetTsInfo(int32_t sequenceId) const {
  const auto lock = Lock();
  const TSCache* segment = GetTsCache(sequenceId);
  return segment ? std::optional(Describe(*segment)) : std::nullopt;
}

int32_t CacheManager::GetTsIndexByName(std::string_view fileName) const {
  const auto lock = Lock();
  const TSCache* segment = GetTsCache(fileName);
  // The number only picks the candidate; the text must also begin with that segment's own name. If
  // segment 12 is called 12.ts, then 12.ts?a=1 matches and 12.mp4 gives -1.
  return segment && fileName.starts_with(segment->FileName()) ? GetTsIndex(segment->SequenceID()) : -1;
}

int32_t CacheManager::GetTsFileSize(int32_t sequenceId) const {
  const auto lock = Lock();
  const TSCache* segment = GetTsCache(sequenceId);
  return segment ? segment->FileSize() : 0;
}

int32_t CacheManager::GetTsSizeByName(std::string_view fileName) const {
  const auto lock = Lock();
  const TSCache* segment = GetTsCache(fileName);
  // A listed segment whose size is not yet known gives 0, so -1 stays distinct from it.
  const int32_t size = segment && !segment->IsEmpty() ? segment->FileSize() : -1;
  LOG_INFO("lpszFileName: %s index: %d, size: %d", std::string(fileName).c_str(), GetTsIndexByName(fileName), size);
  return size;
}

int32_t CacheManager::GetBlockIndex(int32_t sequenceId, int32_t piece) const {
  const auto lock = Lock();
  const PieceMap* map = GetTsPieceMap(sequenceId);
  return map ? map->GetBlockIndex(piece) : -1;
}

int32_t CacheManager::GetBlockPieceCount(int32_t sequenceId, int32_t piece) const {
  const auto lock = Lock();
  const int32_t block = GetBlockIndex(sequenceId, piece);
  // A block index of 0 or more proves that the segment is listed, so the map is not null here. The
  // lock held over both lookups keeps that true.
  return block < 0 ? 0 : GetTsPieceMap(sequenceId)->PiecesIn(block);
}

bool CacheManager::IsTsComplete(int32_t sequenceId) const {
  const auto lock = Lock();
  const TSCache* segment = GetTsCache(sequenceId);
  return segment && segment->IsComplete();
}

bool CacheManager::IsTsReadFinished(std::string_view fileName) const {
  const auto lock = Lock();
  const TSCache* segment = GetTsCache(fileName);
  return segment && segment->IsReadFinished();
}

int32_t CacheManager::GetReadSequenceID() const {
  const auto lock = Lock();
  // What the player has really read wins over the assumed start, which counts only while the read
  // position is -1.
  return m_nReadSequenceID >= 0 ? m_nReadSequenceID : m_nStartSequenceID;
}

std::vector<TsInfo> CacheManager::GetUnfinishedTs(int32_t count, bool fromStart) const {
  const auto lock = Lock();
  std::vector<TsInfo> found;
  for (const TSCache* segment : FindUnfinished(fromStart ? 0 : ReadIndex(), count)) {
    // Ids rise along the list, so the first one past the limit ends the search. The end segment
    // itself is still included.
    if (m_bEndLimit && segment->SequenceID() > m_nEndSequenceID) break;
    found.push_back(Describe(*segment));
  }
  return found;
}

std::vector<TsInfo> CacheManager::GetExpiredUnfinishedTs(int32_t count) const {
  const auto lock = Lock();
  std::vector<TsInfo> found;
  for (const TSCache* segment : FindUnfinished(ReadIndex(), count)) {
    // `count` limits the unfinished segments that are examined, not those returned: with 3, only
    // the next three are checked for age, and fewer may come back.
    if (segment->AgeMs() > GlobalConfig::LiveMaxExpiredTime()) found.push_back(Describe(*segment));
  }
  return found;
}

std::vector<PieceCandidate> CacheManager::GetMissingPieces() const {
  const auto lock = Lock();
  std::vector<PieceCandidate> candidates;
  for (const PieceMap* map : GetUnfinishedPieceMaps()) map->GetMissingPieces(candidates);
  return candidates;
}

bool CacheManager::IsDownloadFinish() const {
  const auto lock = Lock();
  const int32_t index = GetTsIndex(GetReadSequenceID());
  // Unlike ReadIndex, an unknown position does not fall back to the first segment but gives false.
  // Gaps before the position do not matter.
  return index >= 0 && std::ranges::all_of(m_lsTSCache.begin() + index, m_lsTSCache.end(), &TSCache::IsComplete);
}

float CacheManager::GetBufferedDuration() const {
  const auto lock = Lock();
  double seconds = 0;
  // Segments flagged empty are stepped over without adding time. While 3 is being read, with 4 and
  // 6 complete at 5 seconds each, 5 empty and 7 missing, the result is 10.
  for (int32_t i = ReadIndex() + 1; i < Count() && (At(i).IsEmpty() || At(i).IsComplete()); ++i) {
    if (!At(i).IsEmpty()) seconds += At(i).Duration();
  }
  return ToSeconds(seconds);
}

int32_t CacheManager::GetTsCount() const {
  const auto lock = Lock();
  return Count();
}

std::vector<TsInfo> CacheManager::GetTsCacheList() const {
  const auto lock = Lock();
  std::vector<TsInfo> list;
  for (const auto& segment : m_lsTSCache) list.push_back(Describe(*segment));
  return list;
}

int32_t CacheManager::GetFirstSequenceID() const {
  const auto lock = Lock();
  return m_lsTSCache.empty() ? -1 : m_lsTSCache.front()->SequenceID();
}

int32_t CacheManager::GetLastSequenceID() const {
  const auto lock = Lock();
  return m_lsTSCache.empty() ? -1 : m_lsTSCache.back()->SequenceID();
}

int32_t CacheManager::GetLastCompletedSequenceID() const {
  const auto lock = Lock();
  return m_nLastCompletedSequenceID;
}

int32_t CacheManager::GetSequenceIDByTime(float seconds) const {
  const auto lock = Lock();
  for (const auto& segment : m_lsTSCache) {
    seconds -= segment->Duration();
    // Strictly below zero, so a time on a boundary belongs to the later segment. With durations of
    // 5 seconds, 7 leaves 2 and then -3, which gives the second segment; 5 gives the second as
    // well. A time at or past the end gives -1.
    if (seconds < 0) return segment->SequenceID();
  }
  return -1;
}

float CacheManager::GetTotalDuration() const {
  const auto lock = Lock();
  return m_fTotalDuration;
}

float CacheManager::GetPlayableTime() const {
  const auto lock = Lock();
  const int32_t position = GetReadSequenceID();
  double seconds = 0;
  // Everything up to the read position counts, complete or not; after it the first incomplete
  // segment ends the sum. With no position set, only the complete segments at the front of the
  // list count.
  for (int32_t i = 0; i < Count() && (At(i).SequenceID() <= position || At(i).IsComplete()); ++i) {
    seconds += At(i).Duration();
  }
  return ToSeconds(seconds);
}

int32_t CacheManager::GetBufferTime() const {
  const auto lock = Lock();
  double seconds = 0;
  for (const TSCache* segment : FindComplete(true)) seconds += segment->Duration();
  // The sum is cut to whole seconds only at the end: 5.5 and 5.4 give 10.
  return static_cast<int32_t>(ToSeconds(seconds));
}

int32_t CacheManager::GetFinishedTsCount(bool leadingOnly) const {
  const auto lock = Lock();
  // A download counts a segment only once its save is over, as the host takes a whole download for one on disk.
  const bool isOffline = IsOfflineCache();
  // A segment that is still being saved is left out of a download's count but does not end the
  // leading run, so later ones are still counted.
  return static_cast<int32_t>(std::ranges::count_if(
      FindComplete(leadingOnly), [&](const TSCache* segment) { return !isOffline || !segment->IsBeingSaved(); }));
}

int64_t CacheManager::GetBufferSize(bool leadingOnly) const {
  const auto lock = Lock();
  int64_t size = 0;
  for (const TSCache* segment : FindComplete(leadingOnly)) size += segment->HeldSize();
  return size;
}

bool CacheManager::IsAllTsFinished() const {
  const auto lock = Lock();
  // The test for an empty list is needed because all_of is true for an empty range, which would
  // report a finished download before any segment is listed.
  return !m_lsTSCache.empty() && std::ranges::all_of(m_lsTSCache, &TSCache::IsComplete);
}

TsBitmapList CacheManager::GetTsBitmaps(int32_t firstIndex, int32_t count) const {
  TsBitmapList records;
  // Comparing the distance instead of computing firstIndex + count avoids an overflow when a
  // caller passes a very large count. An index outside the list gives no records.
  for (int32_t i = firstIndex; i >= 0 && i < Count() && i - firstIndex < count; ++i) {
    records.push_back(At(i).Pieces().GetTsBitmap());
  }
  return records;
}

std::set<std::string> CacheManager::GetCompleteFileIDs() const {
  const auto lock = Lock();
  std::set<std::string> ids;
  for (const TSCache* segment : FindComplete(false)) ids.insert(segment->Torrent().fileName);
  ids.erase("");
  return ids;
}

std::vector<TsDebugInfo> CacheManager::GetDebugInfo() const {
  const auto lock = Lock();
  std::vector<TsDebugInfo> found;
  for (const auto& segment : m_lsTSCache) {
    // The segment at the read position is itself included; only earlier ones are left out.
    if (segment->FileSize() == 0 || segment->SequenceID() < GetReadSequenceID()) continue;
    found.push_back({segment->SequenceID(), segment->FileSize(), segment->Duration(), segment->Pieces().GetStates(),
                     segment->IsReadFinished()});
  }
  return found;
}

int32_t CacheManager::GetCodeRate() const {
  const auto lock = Lock();
  return m_nCodeRate;
}

CacheCounters CacheManager::GetCounters() const {
  const auto lock = Lock();
  CacheCounters counters = m_counters;
  // Failed checks are tallied in m_checks, apart from the other counters, so the copy is completed
  // here before it is handed out.
  counters.checkFailedBytes = m_checks.failedBytes;
  return counters;
}

CacheUsage CacheManager::GetUsage() const {
  const auto lock = Lock();
  return m_usage;
}

int32_t CacheManager::GetLastErrorCode() const {
  const auto lock = Lock();
  return m_nLastError;
}

CacheSize CacheManager::GetCacheSize() const {
  const auto lock = Lock();
  CacheSize size;
  for (const auto& segment : m_lsTSCache) {
    size.memory += segment->DataSize();
    // Memory is summed for every resource, the other two figures only for a pure play cache; a
    // download reports 0 for both. A saved segment that is still in memory counts in `memory` and
    // `diskCache` alike.
    if (!IsPlayCacheOnly()) continue;
    size.data += segment->HeldSize();
    if (segment->IsSaved()) size.diskCache += segment->FileSize();
  }
  return size;
}

bool CacheManager::IsMemoryEmpty() const { return GetCacheSize().memory == 0; }

bool CacheManager::IsDiskCacheEmpty() const {
  const auto lock = Lock();
  // While IsVodCacheTime is false the answer is true without a look at the segments, even if some
  // of them are saved.
  return !GlobalConfig::IsVodCacheTime() || std::ranges::none_of(m_lsTSCache, &TSCache::IsSaved);
}

}  // namespace zrp2p
