// An answer reads the same whole as in pieces, whose size the first byte chooses.

#include <algorithm>
#include <cstdlib>

#include "http/http_answer_parser.h"
#include "http/http_util.h"

namespace {

using namespace zrp2p;
using Event = HttpAnswerParser::Event;

void ReadHeader(std::string_view header) {
  // The end that is found must be the end of the text that the parser handed over, and a range
  // start that is present must not be negative. The other getters run only to show that they
  // survive such a header.
  if (FindHeaderEnd(header) != header || GetContentRangeStart(header).value_or(0) < 0) std::abort();
  GetStatusCode(header);
  GetContentRangeEnd(header);
  GetContentRangeTotal(header);
  ParseUrl(GetLocation(header).value_or(""));
}

// The body, and the event that ended it.
std::pair<std::string, Event> Parse(ByteSpan answer, size_t pieceSize) {
  HttpAnswerParser parser;
  std::string body;
  for (size_t start = 0; start < answer.size(); start += pieceSize) {
    ByteSpan piece = answer.subspan(start, std::min(pieceSize, answer.size() - start));
    // One piece may yield several events, so the same piece is offered until the parser asks for
    // more.
    for (Event event; (event = parser.Next(piece)) != Event::NeedMore;) {
      if (event == Event::Header) {
        ReadHeader(parser.Header());
      } else if (event == Event::Data) {
        body += AsText(parser.Data());
      } else {
        // Without chunks, the body that was collected must be exactly as long as the announced
        // length.
        if (event == Event::End && !parser.IsChunked() && std::ssize(body) != parser.ContentLength()) std::abort();
        return {body, event};
      }
    }
  }
  return {body, Event::NeedMore};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteSpan answer(data + 1, size - 1);
  // The first size exceeds the answer's size - 1 bytes, so the answer goes in whole. The second is
  // 1 to 256, and never 0, with which the loop in Parse would not advance.
  if (Parse(answer, size) != Parse(answer, data[0] + 1u)) std::abort();
  return 0;
}
