#include <algorithm>
#include <charconv>
#include <utility>

#include "base/strings.h"
#include "store/cache/m3u8.h"

namespace zrp2p {

namespace {

constexpr std::string_view kEntryTag = "#EXTINF:";

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r";
  text.remove_prefix(std::min(text.find_first_not_of(kSpace), text.size()));
  return text.substr(0, text.find_last_not_of(kSpace) + 1);
}

// Takes the first line off the text.
std::string_view ReadLine(std::string_view& text) {
  const std::string_view line = text.substr(0, text.find('\n'));
  text.remove_prefix(std::min(line.size() + 1, text.size()));
  return Trim(line);
}

bool IsUri(std::string_view line) { return !line.empty() && line.front() != '#'; }

// Whether a URI line comes before the next entry.
bool HasUriLine(std::string_view text) {
  while (!text.empty()) {
    const std::string_view line = ReadLine(text);
    if (IsUri(line)) return true;
    if (line.starts_with(kEntryTag)) break;
  }
  return false;
}

float ToDuration(std::string_view text) {
  constexpr float kMaxDuration = 1e6;
  float seconds = 0;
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
      const std::string_view line = ReadLine(text);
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
    const std::string_view number = value.substr(0, value.find(','));
    m_pending.duration = ToDuration(Trim(number));
    if (m_context.targetDuration > 0) {
      m_pending.duration = std::min(m_pending.duration, static_cast<float>(m_context.targetDuration));
    }
    m_bAwaitsUri = HasUriLine(rest);
    if (!m_bAwaitsUri) CloseEntry(Trim(value.substr(std::min(number.size() + 1, value.size()))));
  }

  void CloseEntry(std::string_view uri) {
    m_pending.uri = uri;
    m_pending.blockNumber = m_nBlockNumber;
    if (m_pending.sequenceId < 0) {
      const int64_t sequence = std::max(m_nMediaSequence, int64_t{0}) + std::ssize(m_context.lsExtInf);
      m_pending.sequenceId = sequence <= INT32_MAX ? static_cast<int32_t>(sequence) : -1;
    }
    m_context.lastSequence = m_pending.sequenceId;
    m_context.lsExtInf.push_back(std::exchange(m_pending, {}));
    m_bAwaitsUri = false;
  }

  void ReadDiscontinuity() {
    if (m_context.lsExtInf.empty()) return;
    if (!m_bAwaitsUri) m_pending = {};
    m_pending.discontinuity = m_context.hasDiscontinuity = true;
  }

  void ReadTag(std::string_view line) {
    const std::string_view name = line.substr(0, line.find(':'));
    std::string_view value = line.substr(std::min(name.size() + 1, line.size()));
    value = value.substr(0, value.find(','));

    if (name == "#EXT-X-DISCONTINUITY") {
      ReadDiscontinuity();
    } else if (name.starts_with("#EXT-X-ENDLIST")) {
      m_context.ended = true;
    } else if (name == "#EXT-X-VERSION") {
      m_context.version = ToInt32(value);
    } else if (name == "#EXT-X-ALLOW-CACHE") {
      m_context.allowCache = value == "YES";
    } else if (name == "#EXT-X-TARGETDURATION") {
      m_context.targetDuration = ToInt32(value);
    } else if (name == "#EXT-X-MEDIA-SEQUENCE") {
      m_context.mediaSequence = ToInt32(value);
      m_nMediaSequence = std::min(ToInt64(value), int64_t{INT32_MAX} + 1);
    } else if (name == "#EXT-X-PLAYLIST-TYPE") {
      m_context.playlistType = value == "EVENT" ? PlaylistType::Event
                               : value == "VOD" ? PlaylistType::Vod
                                                : PlaylistType::Other;
    } else {
      ReadServerTag(name, value);
    }
  }

  void ReadServerTag(std::string_view name, std::string_view value) {
    if (name == "#EXT-SID") {
      m_pending.sequenceId = ToInt32(value);
    } else if (name == "#EXT-SC") {
      const ExtInf::Block whole = ToSizeAndCode(value);
      m_pending.size = whole.size;
      m_pending.checkCode = whole.checkCode;
    } else if (name == "#EXT-BC") {
      m_pending.blocks.push_back(ToSizeAndCode(value));
    } else if (name == "#EXT-ZVHLS-BN") {
      m_nBlockNumber = ToInt32(value);
    } else if (const size_t dash = value.find('-'); name == "#EXT-ZVHLS-SEGMENT_RANGE" && dash != value.npos) {
      m_context.rangeStart = ToInt32(value.substr(0, dash));
      m_context.rangeEnd = ToInt32(value.substr(dash + 1));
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

std::string M3U8::GetM3u8Header(std::string_view text) {
  const size_t end = text.find("#EXTINF");
  if (end == text.npos) return {};
  // Whole lines only, as entries are appended to it.
  const std::string_view header = text.substr(0, text.rfind('\n', end) + 1);
  const size_t start = header.find("#EXTM3U");
  return std::string(start == header.npos ? header : header.substr(start));
}

}  // namespace zrp2p
