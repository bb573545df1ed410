#include "http/http_util.h"

#include <gtest/gtest.h>

namespace zrp2p {
namespace {

TEST(HttpUtil, SplitsUrls) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://a.b:8080/c/d.ts?x=http://e:1/", "a.b 8080 /c/d.ts?x=http://e:1/"},
      {"http://a/", "a 80 /"},
      {"http://a:/x", "a 0 /x"},
      {"http:///x", " 80 /x"},
      {"", "refused"},
      {"http://a", "refused"},
      {"HTTP://a/", "refused"},
      {"https://a/", "refused"},
      {"http://a/x\r\nCookie:y", "refused"},
  };
  for (const auto& [text, expected] : cases) {
    const auto url = ParseUrl(text);
    EXPECT_EQ(url ? url->host + " " + std::to_string(url->port) + " " + url->path : "refused", expected) << text;
  }
}

TEST(HttpUtil, EncodesOnlyTheBytesThatARequestLineCannotHold) {
  EXPECT_EQ(EncodeRequestTarget("/a b/%41~\t\x7F\x80\xFF?q=1&r=a+b"), "/a%20b/%41~%09%7F%80%FF?q=1&r=a+b");
}

TEST(HttpUtil, TellsWhetherTheLinkEndsWithTheMessage) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"HTTP/1.1 200 OK\r\n\r\n", false},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: close, TE\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: keep-alive,\tCLOSE \r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: closed, enclose\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: TE , Keep-Alive\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive, close\r\n\r\n", true},
  };
  for (const auto& [header, closes] : cases) EXPECT_EQ(IsConnectionClose(header), closes) << header;
}

TEST(HttpUtil, MatchesHeaderNamesOnlyAtTheStartOfALine) {
  const std::string header =
      "HTTP/1.1 302 Location: no\r\nContent-Location: /no\r\nProxy-Connection: close\r\nX-Error: 3\r\n"
      "lOCATION: \thttp://yes/\t \r\nTransfer-Encoding: gzip, chunked\r\n\r\n";
  EXPECT_EQ(GetLocation(header), "http://yes/");
  EXPECT_FALSE(IsConnectionClose(header));
  EXPECT_FALSE(IsChunkedEncoding(header));
  EXPECT_EQ(GetServerErrorCode(header), 0);
}

}  // namespace
}  // namespace zrp2p
