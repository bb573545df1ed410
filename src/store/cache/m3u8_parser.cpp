/*
 * Turns playlist text into an M3u8Context in one pass over its lines, and offers the line and tag
 * cutting that the pass is built on. Tags that describe the whole playlist go straight into the
 * context, while those of one segment gather in a pending entry until its URI completes it. That
 * entry is then numbered, appended and replaced by a blank one, so the order of the lines decides
 * which segment a tag belongs to. Unknown tags, and URI lines that no "#EXTINF" announced, are
 * skipped.
 */
#include <algorithm>
#include <charconv>
#include <utility>

#include "base/strings.h"
#include "store/cache/m3u8.h"

namespace zrp2p {

namespace {

constexpr std::string_view kEntryTag = "#EXTINF:";

// Takes the text up to the next separator off `text`, and that separator too.
std::string_view TakeUntil(char separator, std::string_view& text) {
  // Without a separator find() gives npos, so the part is the whole text. The min() below then
  // keeps remove_prefix() within bounds, and the text ends up empty, which is what ends the
  // callers' loops.
  const std::string_view part = text.substr(0, text.find(separator));
  text.remove_prefix(std::min(part.size() + 1, text.size()));
  return part;
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r";
  text.remove_prefix(std::min(text.find_first_not_of(kSpace), text.size()));
  // For a text of nothing but spaces find_last_not_of() gives npos, and npos + 1 wraps to 0, so
  // the result is empty.
  return text.substr(0, text.find_last_not_of(kSpace) + 1);
}

bool IsUri(std::string_view line) { return !line.empty() && line.front() != '#'; }

// Whether a URI line comes before the next entry.
bool HasUriLine(std::string_view text) {
  // The view is a copy, so looking ahead does not move the reading position of Parse().
  while (!text.empty()) {
    const std::string_view line = Trim(M3U8::ReadLine(text));
    if (IsUri(line)) return true;
    if (line.starts_with(kEntryTag)) break;
  }
  return false;
}

// `value` is the first part of what follows the tag.
bool HasTag(std::string_view tag, std::string_view line, std::string_view& value) {
  const auto parts = M3U8::TagSplit(tag, line);
  if (parts) value = parts->front();
  return parts.has_value();
}

float ToDuration(std::string_view text) {
  constexpr float kMaxDuration = 1e6;
  float seconds = 0;
  // Text that is no number, or one out of range, leaves the 0 in place. A negative number or NaN
  // fails the comparison below and gives 0 too, and infinity is cut to the maximum.
  std::from_chars(text.data(), text.data() + text.size(), seconds);
  return seconds > 0 ? std::min(seconds, kMaxDuration) : 0;
}

// Reads "SZ=1880&CK=1a2b".
ExtInf::Block ToSizeAndCode(std::string_view text) {
  auto items = ParseKeyValueList(text);
  return {ToInt32(items["SZ"]), HexToUInt(Trim(items["CK"]))};
}

class Parser {
 public:
  explicit Parser(M3u8Context& context) : m_context(context) {}

  void Parse(std::string_view text) {
    while (!text.empty()) {
      const std::string_view line = Trim(M3U8::ReadLine(text));
      if (line.starts_with(kEntryTag)) {
        OpenEntry(line.substr(kEntryTag.size()), text);
      } else if (line.starts_with("#EXT")) {
        ReadTag(line);
      } else if (m_bAwaitsUri && IsUri(line)) {
        CloseEntry(line);
      }
    }
  }

 private:
  void OpenEntry(std::string_view value, std::string_view rest) {
    m_pending.duration = ToDuration(Trim(TakeUntil(',', value)));
    // A duration may exceed the target by what rounds to it, as 1.2 s does to 1 s.
    if (const auto target = static_cast<float>(m_context.targetDuration);
        target > 0 && m_pending.duration >= target + 0.5f) {
      // With a target of 10, a duration of 10.4 is kept and 10.5 becomes 10. The target counts
      // only if its tag came before this entry.
      m_pending.duration = target;
    }
    // Decided by looking ahead, so that a set flag means a URI line will close this entry before
    // the next "#EXTINF" opens another. Otherwise the URI is what follows the comma on the same
    // line, and the entry closes at once, even with an empty URI.
    m_bAwaitsUri = HasUriLine(rest);
    if (!m_bAwaitsUri) CloseEntry(Trim(value));
  }

  void CloseEntry(std::string_view uri) {
    m_pending.uri = uri;
    // The block number is not part of the pending entry: one tag holds for all later segments
    // until the next such tag.
    m_pending.blockNumber = m_nBlockNumber;
    if (m_pending.sequenceId < 0) {
      // A segment without its own number gets one from its position: with a media sequence of 100,
      // the third entry becomes 102. The sum is made in 64 bits, and one that does not fit 32 bits
      // is stored as -1.
      const int64_t sequence = std::max(m_nMediaSequence, int64_t{0}) + std::ssize(m_context.lsExtInf);
      m_pending.sequenceId = sequence <= INT32_MAX ? static_cast<int32_t>(sequence) : -1;
    }
    m_context.lastSequence = m_pending.sequenceId;
    m_context.lsExtInf.push_back(std::exchange(m_pending, {}));
    m_bAwaitsUri = false;
  }

  void ReadDiscontinuity() {
    if (m_context.lsExtInf.empty()) return;
    // Outside an open entry, whatever was gathered since the last segment is dropped, so a number
    // or size given before this tag does not reach the next segment. Inside one, the duration
    // already read must stay.
    if (!m_bAwaitsUri) m_pending = {};
    m_pending.discontinuity = m_context.hasDiscontinuity = true;
  }

  void ReadTag(std::string_view line) {
    std::string_view value;
    // The whole name is compared, because "#EXT-X-DISCONTINUITY-SEQUENCE" begins the same way and
    // marks no break.
    if (line.substr(0, line.find(':')) == "#EXT-X-DISCONTINUITY") {
      ReadDiscontinuity();
    } else if (line.starts_with("#EXT-X-ENDLIST")) {
      m_context.ended = true;
    } else if (HasTag("#EXT-X-VERSION:", line, value)) {
      m_context.version = ToInt32(value);
    } else if (HasTag("#EXT-X-ALLOW-CACHE:", line, value)) {
      m_context.allowCache = value == "YES";
    } else if (HasTag("#EXT-X-TARGETDURATION:", line, value)) {
      m_context.targetDuration = ToInt32(value);
    } else if (HasTag("#EXT-X-MEDIA-SEQUENCE:", line, value)) {
      m_context.mediaSequence = ToInt32(value);
      // Capped one past the 32-bit maximum: every segment numbered from there gets -1, and adding
      // the position cannot overflow 64 bits.
      m_nMediaSequence = std::min(ToInt64(value), int64_t{INT32_MAX} + 1);
    } else if (HasTag("#EXT-X-PLAYLIST-TYPE:", line, value)) {
      m_context.playlistType = value == "EVENT" ? PlaylistType::Event
                               : value == "VOD" ? PlaylistType::Vod
                                                : PlaylistType::Other;
    } else {
      ReadServerTag(line);
    }
  }

  void ReadServerTag(std::string_view line) {
    std::string_view value;
    if (HasTag("#EXT-SID:", line, value)) {
      m_pending.sequenceId = ToInt32(value);
    } else if (HasTag("#EXT-SC:", line, value)) {
      const ExtInf::Block whole = ToSizeAndCode(value);
      m_pending.size = whole.size;
      m_pending.checkCode = whole.checkCode;
    } else if (HasTag("#EXT-BC:", line, value)) {
      m_pending.blocks.push_back(ToSizeAndCode(value));
    } else if (HasTag("#EXT-ZVHLS-BN:", line, value)) {
      // The number stays in force for the segments that follow, see CloseEntry().
      m_nBlockNumber = ToInt32(value);
    } else if (HasTag("#EXT-ZVHLS-SEGMENT_RANGE:", line, value) && value.find('-') != value.npos) {
      m_context.rangeStart = ToInt32(TakeUntil('-', value));
      m_context.rangeEnd = ToInt32(value);
    }
  }

  M3u8Context& m_context;
  ExtInf m_pending;
  int64_t m_nMediaSequence = 0;  // may lie just beyond 32 bits
  int32_t m_nBlockNumber = 0;
  bool m_bAwaitsUri = false;  // between "#EXTINF" and its URI line
};

}  // namespace

bool M3U8::ParseM3u8(std::string_view text, M3u8Context& context) {
  if (text.empty()) return false;
  context.text = text;
  Parser(context).Parse(text);
  return true;
}

std::string_view M3U8::ReadLine(std::string_view& text) { return TakeUntil('\n', text); }

std::optional<std::vector<std::string_view>> M3U8::TagSplit(std::string_view tag, std::string_view line) {
  if (!line.starts_with(tag)) return std::nullopt;
  line.remove_prefix(tag.size());
  // The first part is taken before the loop, so even an empty rest gives one part, and HasTag()
  // can read front() unchecked.
  std::vector parts{TakeUntil(',', line)};
  while (!line.empty()) parts.push_back(TakeUntil(',', line));
  return parts;
}

std::string M3U8::GetM3u8Header(std::string_view text) {
  const size_t end = text.find("#EXTINF");
  if (end == text.npos) return {};
  // Whole lines only, as entries are appended to it.
  const std::string_view header = text.substr(0, text.rfind('\n', end) + 1);
  // Whatever precedes "#EXTM3U", such as a byte order mark, is cut off.
  const size_t start = header.find("#EXTM3U");
  return std::string(start == header.npos ? header : header.substr(start));
}

}  // namespace zrp2p
