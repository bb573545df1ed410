#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace zrp2p {

// Takes one HTTP answer apart, however it is split into blocks. It knows no socket, copies no body byte and holds at
// most one header and one line. What the status means is for its owner to decide.
class HttpAnswerParser {
 public:
  static constexpr size_t kMaxHeaderSize = 64 << 10;
  static constexpr size_t kMaxLineSize = 4 << 10;  // of a chunk's size with its extension

  enum class Event {
    NeedMore,  // the input is used up
    Header,    // see Header()
    Data,      // see Data()
    // The three below are final. A body with neither chunks nor a positive length has no end.
    End,
    BadHeader,
    BadChunk,
  };

  // Consumes the front of the input up to the next event.
  Event Next(ByteSpan& input);

  std::string_view Header() const { return m_strHeader; }
  // Body bytes, never empty; a view into the last input.
  ByteSpan Data() const { return m_data; }
  bool IsChunked() const { return m_bChunked; }
  // 0 while unknown, and for a chunked body.
  int64_t ContentLength() const { return m_nContentLength; }
  // After End. The body ends with its last chunk, so the lines behind that may still be on their way.
  bool IsWhollyConsumed() const { return m_state == State::Done; }

 private:
  enum class State { Header, Counted, Endless, Empty, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };

  Event ReadHeader(ByteSpan& input);
  Event ReadData(ByteSpan& input, State next);
  bool ReadChunkLine(ByteSpan& input);
  void SkipTrailer(ByteSpan& input);

  State m_state = State::Header;
  std::string m_strHeader;
  std::string m_strLine;
  ByteSpan m_data;
  bool m_bChunked = false;
  int64_t m_nContentLength = 0;
  int64_t m_nRemaining = 0;  // of the counted body or of the chunk
};

}  // namespace zrp2p
