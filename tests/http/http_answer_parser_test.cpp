#include "http/http_answer_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace zrp2p {
namespace {

// The events as text.
std::string Parse(const std::vector<std::string_view>& blocks) {
  using Event = HttpAnswerParser::Event;
  HttpAnswerParser parser;
  std::string heard;
  for (const std::string_view block : blocks) {
    ByteSpan input = AsBytes(block);
    for (Event event; (event = parser.Next(input)) != Event::NeedMore;) {
      if (event == Event::Header) heard += "<header>";
      if (event == Event::Data) heard += AsText(parser.Data());
      if (event == Event::End) return heard + "<end>";
      if (event == Event::BadHeader) return heard + "<bad header>";
      if (event == Event::BadChunk) return heard + "<bad chunk>";
    }
  }
  return heard;
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n";

TEST(HttpAnswerParser, GivesTheSameResultWhereverTheAnswerIsSplit) {
  const std::pair<std::string, std::string> cases[] = {
      {kOk + "Content-Length: 6\r\n\r\na\r\n\r\nbmore", "<header>a\r\n\r\nb<end>"},
      {kOk + "Content-Length: 9\r\n\r\nshort", "<header>short"},
      {kOk + "Content-Length: 0\r\n\r\nmore", "<header><end>"},
      {kOk + "Content-Length: none\r\n\r\nmore", "<header>"},
      {kOk + "\r\nno length", "<header>no length"},
      {kOk + "Content-Length: 1\r\n\r", ""},
      {kChunked + "2\r\n\r\n\r\nA;name=5\r\n0123456789\r\n0;last\r\nTrailer: 1\r\n\r\n", "<header>\r\n0123456789<end>"},
      {kChunked + "0\r\n", "<header><end>"},
      {kChunked + "1\r\na\r\n\r\n", "<header>a<bad chunk>"},
      {kChunked + "1\r\nab\r\n0\r\n\r\n", "<header>a<bad chunk>"},
      {kChunked + "0g\r\n\r\n", "<header><bad chunk>"},
      {kChunked + "-0\r\n\r\n", "<header><bad chunk>"},
      {kChunked + "100000000\r\n\r\n", "<header><bad chunk>"},
  };
  for (const auto& [text, expected] : cases) {
    const std::string_view answer = text;
    std::vector<std::string_view> bytes;
    for (size_t cut = 0; cut < answer.size(); ++cut) {
      ASSERT_EQ(Parse({answer.substr(0, cut), answer.substr(cut)}), expected) << answer << " cut at " << cut;
      bytes.push_back(answer.substr(cut, 1));
    }
    EXPECT_EQ(Parse(bytes), expected) << answer;
  }
}

TEST(HttpAnswerParser, GivesUpOnAHeaderOrASizeLineThatNeverEnds) {
  EXPECT_EQ(Parse({kOk, std::string(HttpAnswerParser::kMaxHeaderSize, 'x')}), "<bad header>");
  EXPECT_EQ(Parse({kChunked, "1;", std::string(HttpAnswerParser::kMaxLineSize, 'x')}), "<header><bad chunk>");
}

}  // namespace
}  // namespace zrp2p
