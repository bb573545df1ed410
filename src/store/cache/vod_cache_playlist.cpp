// The segment list of an on-demand video, and the playlists that the player gets from it.

#include <algorithm>
#include <cmath>

#include "base/log.h"
#include "config/global_config.h"
#include "platform/file.h"
#include "store/cache/vod_cache_manager.h"

namespace zrp2p {

namespace {

// Has no line break because RemoveHeaderLine tries both kinds of ending itself; the constant below
// is the form that gets appended to a playlist.
constexpr std::string_view kDiscontinuityTag = "#EXT-X-DISCONTINUITY";
constexpr std::string_view kDiscontinuityLine = "#EXT-X-DISCONTINUITY\n";

// Removes one line that is exactly `line` from between the opening line and the first entry.
void RemoveHeaderLine(std::string& text, std::string_view line) {
  // Without an entry the search gives npos and the view covers the whole text. The view points
  // into text, so it must not be read again after the erase.
  const std::string_view header = std::string_view(text).substr(0, text.find("#EXTINF"));
  for (const char* ending : {"\n", "\r\n"}) {
    // The breaks on both sides make the match exact: a line such as
    // #EXT-X-DISCONTINUITY-SEQUENCE:3 is left alone.
    const std::string whole = "\n" + std::string(line) + ending;
    if (const size_t position = header.find(whole); position != header.npos) {
      // The break in front stays, because it ends the line above.
      text.erase(position + 1, whole.size() - 1);
      return;
    }
  }
}

void SetMediaSequence(std::string& header, int32_t sequence) {
  constexpr std::string_view kTag = "#EXT-X-MEDIA-SEQUENCE:";
  const std::string line = std::string(kTag) + std::to_string(sequence);
  if (const size_t start = header.find(kTag); start != header.npos) {
    // If the tag's line has no break after it, the count runs past the end and replace stops at
    // the end of the text.
    header.replace(start, header.find_first_of("\r\n", start) - start, line);
  } else {
    // Counts on the header ending in a line break; otherwise the tag would run on from the last
    // line.
    header += line + "\n";
  }
}

// Whole seconds; the fractions are carried on, so that the total stays right, but for a second that would take a
// segment past the target duration, which is dropped.
std::string RoundDuration(float duration, float& carry, int32_t target) {
  // With a target of 10, three segments of 9.6 come out as 9, 10 and 9, while the carry goes to
  // 0.6, 0.2 and 0.8.
  auto seconds = static_cast<int32_t>(duration);
  carry += duration - static_cast<float>(seconds);
  if (carry >= 1 && (target <= 0 || seconds < target)) {
    carry -= 1;
    ++seconds;
  }
  // Where the target kept the second out, the carry is still 1 or more. With a target of 10, a
  // 10.4 after a carry of 0.8 stays 10, and the 1.2 is cut to just under 1.
  carry = std::min(carry, std::nextafter(1.0f, 0.0f));
  return std::to_string(seconds);
}

}  // namespace

// Runs under the caller's lock. A playlist of the same length keeps the segment objects and
// refreshes them in place; any other length starts a new list.
void VodCacheManager::ListSegments(const M3u8Context& playlist) {
  if (m_lsTSCache.size() != playlist.lsExtInf.size()) ClearTsCache();
  double duration = 0;
  for (int32_t i = 0; const ExtInf& entry : playlist.lsExtInf) {
    if (i < Count()) {
      At(i).Refresh(entry);
    } else {
      // Count() grows with each append, so on an emptied list i equals Count() at every turn, and
      // a segment's sequence id is its position.
      m_lsTSCache.push_back(std::make_unique<TSCacheVod>(m_strKey, i, entry, m_checks));
    }
    duration += entry.duration;
    ++i;
  }
  m_fTotalDuration = ToSeconds(duration);
}

// Takes the entries from m_lsTSCache, so ListSegments has to run first. The carry lasts through
// the whole list, which lets the rounding of one segment be made up in a later one.
std::string VodCacheManager::BuildPlaylist(const std::string& header, int32_t targetDuration) const {
  const bool wholeSeconds = GlobalConfig::M3u8Version() == "V2";
  float carry = 0;
  std::string text = header;
  for (const auto& segment : m_lsTSCache) {
    if (segment->IsDiscontinuity()) {
      LOG_INFO("P2PKey: %s, %s is discontinue !!!", m_strKey.c_str(), segment->FileName().c_str());
      text += kDiscontinuityLine;
    }
    text += "#EXTINF:";
    text += wholeSeconds ? RoundDuration(segment->Duration(), carry, targetDuration)
                         : M3U8::FormatDuration(segment->Duration(), 3);
    text += ",\n" + segment->FileName() + "\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

// Returns the number of segments. An empty playlist is turned away before anything changes, so the
// earlier list and text stay in use.
int32_t VodCacheManager::UpdateTsList(const M3u8Context& playlist) {
  if (playlist.lsExtInf.empty()) {
    LOG_ERROR("%s, m3u8.lsExtInf.empty() !!! return 0", m_strKey.c_str());
    return 0;
  }
  const auto lock = Lock();
  ListSegments(playlist);
  m_strPlaylist = BuildPlaylist(M3U8::GetM3u8Header(playlist.text), playlist.targetDuration);
  m_nEndSequenceID = Count() - 1;
  LOG_INFO("P2PKey: %s, M3u8Version: %s, tsNum: %d, TotalDuration: %.3f", m_strKey.c_str(),
           GlobalConfig::M3u8Version().c_str(), Count(), m_fTotalDuration);
  // Both flags must be set before SyncResource: it returns at once unless the resource is
  // outdated, and passes on the clip count and the playlist only when there is one. LoadVFS
  // follows, as it compares the store's clip count with the new list.
  m_bHasPlaylist = m_bResourceOutdated = true;
  SyncResource();
  LoadVFS();
  return Count();
}

void VodCacheManager::UseSavedPlaylist() {
  const auto lock = Lock();
  // Set before the early returns, so that CatchUpWithStore calls this again as long as no saved
  // playlist could be read. m_bHasPlaylist is left as it is, which keeps this list from being
  // reported to the store.
  m_bUseSavedPlaylist = true;
  if (!m_lsTSCache.empty()) return;
  M3u8Context playlist;
  if (!M3U8::ParseM3u8(M3U8::LoadM3u8(m_strKey).value_or(""), playlist)) return;
  ListSegments(playlist);
  m_strPlaylist = std::move(playlist.text);
  LoadVFS();
}

// The segments themselves stay in the list, without their URLs. GetM3U8 then returns 0 because the
// text is empty, and the cleared flag keeps SyncResource from saving that empty text.
void VodCacheManager::ClearM3u8() {
  const auto lock = Lock();
  const std::string path = M3U8::GetM3u8Path(m_strKey);
  LOG_INFO("P2PKey: %s, delete m3u8 file: %s", m_strKey.c_str(), path.c_str());
  if (!path.empty()) platform::RemoveFile(path);
  m_strPlaylist.clear();
  for (const auto& segment : m_lsTSCache) segment->SetUrl({});
  m_bHasPlaylist = false;
}

int32_t VodCacheManager::GetM3U8(std::span<char> buffer) const {
  const auto lock = Lock();
  if (m_lsTSCache.empty() || m_strPlaylist.empty()) return 0;
  std::string text = m_strPlaylist;
  // Works on the copy, so the stored playlist keeps its tag. The line that BuildPlaylist writes
  // for a discontinuous first segment also stands before the first #EXTINF and can be removed
  // here; those between later entries stay.
  if (!GlobalConfig::M3u8IsNeedDiscontinuty()) RemoveHeaderLine(text, kDiscontinuityTag);
  // One byte more than the text is needed for the terminator: 100 characters take a buffer of at
  // least 101. The returned length leaves the terminator out.
  if (buffer.size() <= text.size()) {
    LOG_ERROR("P2PKey: %s, get m3u8 return -2, not enough space !!!", m_strKey.c_str());
    return kBufferTooSmall;
  }
  LOG_INFO("P2PKey: %s, get m3u8 return m3u8: %s", m_strKey.c_str(), text.c_str());
  *std::ranges::copy(text, buffer.begin()).out = '\0';
  return static_cast<int32_t>(text.size());
}

// Numbers the segments as if segment 0 were called `first`: with first 100, firstIndex 2 and count
// 2 it lists 102.ts and 103.ts, with the durations of segments 2 and 3. A firstIndex past the end
// gives an empty text.
std::string VodCacheManager::BuildLoopEntries(int32_t first, int32_t firstIndex, int32_t count) const {
  std::string text;
  for (int32_t i = firstIndex; i < Count() && i - firstIndex < count; ++i) {
    if (At(i).IsDiscontinuity()) {
      LOG_INFO("%s, %s is discontinue !!!", m_strKey.c_str(), At(i).FileName().c_str());
      text += kDiscontinuityLine;
    }
    text += "#EXTINF:" + M3U8::FormatDuration(At(i).Duration(), 3) + ",\n";
    // Added in 64 bits, as a large `first` plus the index could overflow 32.
    text += std::to_string(int64_t{first} + i) + ".ts" + At(i).Query() + "\n";
  }
  return text;
}

int32_t VodCacheManager::CopyLoopPlaylist(const char* operation, const std::string& text,
                                          std::span<char> buffer) const {
  // The text cannot tell that there are no segments, since both callers put at least one tag line
  // into it.
  if (m_lsTSCache.empty()) {
    LOG_INFO("P2PKey: %s, m_lsTSCache is empty() !!! return 0", m_strKey.c_str());
    return 0;
  }
  if (buffer.size() <= text.size()) {
    LOG_ERROR("P2PKey: %s, %s return -2, not enough space !!!", m_strKey.c_str(), operation);
    return kBufferTooSmall;
  }
  std::ranges::copy(text, buffer.begin());
  return static_cast<int32_t>(text.size());
}

// Gives a window of the looped video that starts at number `current`. No #EXT-X-ENDLIST is added,
// so a player takes the playlist as still growing and loads it again.
int32_t VodCacheManager::GetM3U8PartTs(int32_t first, int32_t current, std::span<char> buffer) const {
  // Also makes the index current - first below non-negative and free of overflow.
  if (first < 0 || current < first) {
    LOG_ERROR("P2PKey: %s, param invalid !!! submitTSNum: %d, curLoopSid: %d, return 0", m_strKey.c_str(), first,
              current);
    return 0;
  }
  const auto lock = Lock();
  std::string text = M3U8::GetM3u8Header(m_strPlaylist);
  // The media sequence has to be the number of the first entry listed, by which a player matches
  // one window with the next.
  SetMediaSequence(text, current);
  // HLS does not let a playlist of type VOD change, and this window moves.
  RemoveHeaderLine(text, "#EXT-X-PLAYLIST-TYPE:VOD");
  text += BuildLoopEntries(first, current - first, GlobalConfig::MaxM3u8TsSubmitNum());
  const int32_t length = CopyLoopPlaylist("GetM3U8PartTs", text, buffer);
  if (length > 0)
    LOG_INFO("P2PKey: %s, GetM3U8PartTs return len: %d, m3u8: \n%s", m_strKey.c_str(), length, text.c_str());
  return length;
}

// Gives entries from segment 0 on, without a header. The leading tag announces the jump from the
// video's end to its start: first 200 and count 3 list 200.ts to 202.ts.
int32_t VodCacheManager::GetM3U8PartHeadTs(int32_t first, int32_t count, std::span<char> buffer) const {
  if (first < 0 || count < 0) return -1;
  const auto lock = Lock();
  const std::string text = std::string(kDiscontinuityLine) + BuildLoopEntries(first, 0, count);
  const int32_t length = CopyLoopPlaylist("GetM3U8PartHeadTs", text, buffer);
  if (length > 0) LOG_INFO("P2PKey: %s, GetM3U8PartHeadTs return m3u8: \n%s", m_strKey.c_str(), text.c_str());
  return length;
}

TsBitmapList VodCacheManager::GetTsBitmap(int32_t firstIndex, int32_t count) const {
  const auto lock = Lock();
  return GetTsBitmaps(firstIndex, count);
}

// Locked because UpdateTsList can replace the list while the rate is being measured.
void VodCacheManager::UpdateCodeRate() {
  const auto lock = Lock();
  MeasureCodeRate(GetTsIndex(m_nLastCompletedSequenceID), GlobalConfig::CodeRateTSNum());
}

}  // namespace zrp2p
