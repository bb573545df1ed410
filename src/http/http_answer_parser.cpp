#include "http/http_answer_parser.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"
#include "http/http_util.h"

namespace zrp2p {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

// Moves the input's first line, or as much of it as is there, to the end of the text.
void TakeLine(ByteSpan& input, std::string& text) {
  const size_t lineFeed = AsText(input).find('\n');
  const size_t count = lineFeed == std::string_view::npos ? input.size() : lineFeed + 1;
  text += AsText(input.first(count));
  input = input.subspan(count);
}

std::optional<uint32_t> ChunkSize(std::string_view line) {
  if (!line.ends_with(kLineEnd)) return std::nullopt;
  line.remove_suffix(kLineEnd.size());
  return HexStrToInt(line.substr(0, line.find(';')));
}

bool IsZeroLength(std::string_view header) {
  const std::string value = GetHeaderValue(header, "Content-Length:").value_or("");
  return !value.empty() && value.find_first_not_of('0') == std::string::npos;
}

}  // namespace

HttpAnswerParser::Event HttpAnswerParser::Next(ByteSpan& input) {
  for (;;) {
    switch (m_state) {
      case State::Header: return ReadHeader(input);
      case State::Counted: return ReadData(input, State::Done);
      case State::Endless: m_data = std::exchange(input, {}); return m_data.empty() ? Event::NeedMore : Event::Data;
      case State::Empty: input = {}; return Event::NeedMore;
      case State::ChunkData: return ReadData(input, State::ChunkEnd);
      case State::ChunkSize:
      case State::ChunkEnd:
        if (input.empty()) return Event::NeedMore;
        if (!ReadChunkLine(input)) m_state = State::Failed;
        break;
      case State::Trailer: SkipTrailer(input); return Event::End;
      case State::Done: return Event::End;
      case State::Failed: return m_bChunked ? Event::BadChunk : Event::BadHeader;
    }
  }
}

HttpAnswerParser::Event HttpAnswerParser::ReadHeader(ByteSpan& input) {
  while (!m_strHeader.ends_with("\r\n\r\n")) {
    if (input.empty()) return Event::NeedMore;
    TakeLine(input, m_strHeader);
    if (m_strHeader.size() > kMaxHeaderSize) {
      m_state = State::Failed;
      return Event::BadHeader;
    }
  }
  m_bChunked = IsChunkedEncoding(m_strHeader);
  if (m_bChunked) {
    m_state = State::ChunkSize;
  } else if (const auto length = GetContentLength(m_strHeader)) {
    m_nRemaining = m_nContentLength = *length;
    // A stated length of 0 is a whole, empty body; one that is not a number leaves the end to the link.
    m_state = *length > 0 ? State::Counted : IsZeroLength(m_strHeader) ? State::Done : State::Empty;
  } else {
    m_state = State::Endless;
  }
  return Event::Header;
}

HttpAnswerParser::Event HttpAnswerParser::ReadData(ByteSpan& input, State next) {
  if (input.empty()) return Event::NeedMore;
  m_data = input.first(static_cast<size_t>(std::min<int64_t>(m_nRemaining, std::ssize(input))));
  input = input.subspan(m_data.size());
  m_nRemaining -= std::ssize(m_data);
  if (m_nRemaining == 0) m_state = next;
  return Event::Data;
}

// A chunk's size line, or the empty line behind its data. False when it is malformed.
bool HttpAnswerParser::ReadChunkLine(ByteSpan& input) {
  TakeLine(input, m_strLine);
  if (m_state == State::ChunkEnd ? !kLineEnd.starts_with(m_strLine) : m_strLine.size() > kMaxLineSize) return false;
  if (!m_strLine.ends_with('\n')) return true;
  const std::string line = std::exchange(m_strLine, {});
  if (m_state == State::ChunkEnd) {
    m_state = State::ChunkSize;
    return true;
  }
  const auto size = ChunkSize(line);
  if (!size) return false;
  m_nRemaining = *size;
  m_state = *size > 0 ? State::ChunkData : State::Trailer;
  return true;
}

void HttpAnswerParser::SkipTrailer(ByteSpan& input) {
  while (!input.empty() && m_state != State::Done) {
    std::string line;
    TakeLine(input, line);
    if (line == kLineEnd) m_state = State::Done;
  }
}

}  // namespace zrp2p
