#include "store/cache/live_cache_manager.h"

#include <algorithm>

#include "base/log.h"
#include "config/global_config.h"

namespace zrp2p {

namespace {

constexpr int32_t kCodeRateSegments = 5;

bool IsContinuous(const M3u8Context& playlist) {
  const int64_t range = int64_t{playlist.rangeEnd} - playlist.rangeStart;
  const int32_t first = playlist.mediaSequence >= 0 ? playlist.mediaSequence : playlist.lsExtInf.front().sequenceId;
  const int64_t span = int64_t{playlist.lastSequence} - first;
  return !playlist.hasDiscontinuity && range >= 0 && range <= GlobalConfig::MaxSkipTsCount() && span >= 0 &&
         span < std::ssize(playlist.lsExtInf);
}

}  // namespace

int32_t LiveCacheManager::UpdateTsList(const M3u8Context& playlist) {
  const auto lock = Lock();
  if (playlist.lsExtInf.empty()) {
    m_bHasPlaylist |= playlist.ended;
    return 0;
  }
  LOG_INFO("nRangeStart: %d, nRangeEnd: %d", playlist.rangeStart, playlist.rangeEnd);
  if (!IsContinuous(playlist)) {
    LOG_ERROR("flow discontinue !!! m3u8 first sequence: %d, last sequence: %d, range start: %d, range end: %d",
              playlist.mediaSequence, playlist.lastSequence, playlist.rangeStart, playlist.rangeEnd);
    if (!m_bFlowBroken) ++m_nFlowBreaks;
    m_bFlowBroken = true;
    // Nothing can come after a last playlist that is refused: the end follows what is held.
    m_bHasPlaylist |= playlist.ended;
    return 0;
  }
  m_bFlowBroken = false;
  m_nRangeStart = playlist.rangeStart;
  for (const auto& segment : m_lsTSCache) {
    const int32_t id = segment->SequenceID();
    if (id >= playlist.rangeStart && id <= playlist.rangeEnd) segment->UpdateAccessTime();
  }
  if (m_lsTSCache.empty() && m_nReadSequenceID >= 0 && playlist.lastSequence <= m_nReadSequenceID) {
    // An edge's copy of an older playlist, or a stream that starts again with lower numbers, which would never reach
    // the old read position. Only the second ends before what the player has read, or moves on more than a window
    // below it: copies that edges kept at different times move on too, close to the read position.
    const bool isFarBelow = int64_t{playlist.lastSequence} + std::ssize(playlist.lsExtInf) < m_nReadSequenceID;
    const bool startsAgain =
        playlist.lastSequence < m_nReadSequenceID &&
        (playlist.ended || (isFarBelow && m_nBehindLast >= 0 && playlist.lastSequence > m_nBehindLast));
    if (!startsAgain) {
      LOG_INFO("m3u8 last sequence: %d, not after read sequence: %d", playlist.lastSequence, m_nReadSequenceID);
      m_nBehindLast = playlist.lastSequence;
      // The player has read the last segment of the stream.
      m_bHasPlaylist |= playlist.ended;
      return 0;
    }
    m_nReadSequenceID = -1;
  }
  m_nBehindLast = -1;

  int32_t added = 0;
  for (const ExtInf& entry : playlist.lsExtInf) {
    // What the player has read never comes again, also when the segments held are gone.
    const int32_t last = m_lsTSCache.empty() ? m_nReadSequenceID : GetLastSequenceID();
    if (entry.sequenceId <= last) continue;
    if (last >= 0 && entry.sequenceId - last > 1) {
      LOG_ERROR("flow disconinue !!! last sequence: %d, m3u8 first sequence: %d", last, entry.sequenceId);
      // The segments that went by are lost, and the stream goes on after them once the player has what is held.
      if (!IsAllRead()) return 0;
      DropAll();
      added = 0;
    }
    LOG_INFO("sequence: %d, fileSize: %d, duration: %.3f", entry.sequenceId, entry.size, entry.duration);
    m_lsTSCache.push_back(std::make_unique<TSCacheLive>(m_strKey, entry, m_checks));
    ++added;
  }
  m_nTargetDuration = playlist.targetDuration;
  m_nEndSequenceID = GetLastSequenceID();
  // In one step with the last segments, or the player could be shown the end without them.
  m_bHasPlaylist |= playlist.ended && GetTsCache(playlist.lsExtInf.back().sequenceId);
  UpdateCodeRate();
  return added;
}

bool LiveCacheManager::IsAllRead() const {
  return std::ranges::all_of(m_lsTSCache, [this](const auto& segment) {
    return segment->IsReadFinished() || segment->IsEmpty() || segment->SequenceID() < m_nReadSequenceID;
  });
}

void LiveCacheManager::DropAll() {
  for (; !m_lsTSCache.empty(); m_lsTSCache.pop_front()) LOG_INFO("delete ts %d", At(0).SequenceID());
}

M3u8Context LiveCacheManager::GetWindow() const {
  M3u8Context window{.targetDuration = m_nTargetDuration};
  int32_t i = 0;
  for (; i < Count() && std::ssize(window.lsExtInf) < GlobalConfig::MaxM3u8TsNum(); ++i) {
    const TSCache& segment = At(i);
    if (segment.IsEmpty() || segment.SequenceID() < m_nReadSequenceID) continue;
    window.lsExtInf.push_back({.uri = segment.FileName(),
                               .sequenceId = segment.SequenceID(),
                               .duration = segment.Duration(),
                               .discontinuity = segment.IsDiscontinuity()});
  }
  window.ended = i == Count() && m_bHasPlaylist;
  if (!window.lsExtInf.empty()) window.mediaSequence = window.lsExtInf.front().sequenceId;
  return window;
}

int32_t LiveCacheManager::GetM3U8(std::span<char> buffer) const {
  const auto lock = Lock();
  const M3u8Context window = GetWindow();
  if (window.lsExtInf.empty() && !window.ended) {
    LOG_INFO("get m3u8 return 0");
    return 0;
  }
  const std::string text = M3U8::BuildM3u8(window);
  if (buffer.size() <= text.size()) {
    LOG_ERROR("get m3u8 return -2, not enough space !!!");
    return kBufferTooSmall;
  }
  LOG_INFO("get m3u8 return m3u8: %s", text.c_str());
  std::ranges::copy(text, buffer.begin());
  return static_cast<int32_t>(text.size());
}

TsBitmapList LiveCacheManager::GetTsBitmap(int32_t, int32_t) const {
  const auto lock = Lock();
  return GetTsBitmaps(0, GlobalConfig::MaxTsCount());
}

void LiveCacheManager::UpdateCodeRate() {
  const auto lock = Lock();
  MeasureCodeRate(Count() - 1, kCodeRateSegments);
}

void LiveCacheManager::ReleaseMemory(bool) {
  const auto lock = Lock();
  for (; !m_lsTSCache.empty(); m_lsTSCache.pop_front()) {
    if (At(0).IsEmpty()) {
      LOG_INFO("delete empty ts %d", At(0).SequenceID());
    } else if (m_bFlowBroken && At(0).IsReadFinished()) {
      LOG_INFO("fast delete mode, delete ts %d", At(0).SequenceID());
    } else {
      break;
    }
  }
  if (m_lsTSCache.empty() || At(0).IdleMs() <= GlobalConfig::MaxTsUnreadTime()) return;
  if (m_nRangeStart == -1 || At(0).SequenceID() < m_nRangeStart) {
    LOG_INFO("delete ts %d", At(0).SequenceID());
    m_lsTSCache.pop_front();
  }
}

}  // namespace zrp2p
