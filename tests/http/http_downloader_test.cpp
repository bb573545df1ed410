#include "http/http_downloader.h"

#include <thread>

#include "base/strings.h"
#include "http/harness.h"
#include "http/http_answer_parser.h"

namespace zrp2p {
namespace {

using Call = RecordingClient::Call;

const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kPartial = "HTTP/1.1 206 Partial\r\n";
const std::string kChunked = "Transfer-Encoding: chunked\r\n\r\n";

class HttpDownloaderTest : public ClientTest {
 protected:
  HttpDownloaderTest() { m_server.Serve("/good", m_strGood); }

  Download Fetch(WebReply reply, HttpRange range = {}) {
    m_server.Script("/a", {std::move(reply)});
    return m_client.Fetch(m_server.Url("/a"), range);
  }
  void ExpectGood(const Download& download) {
    EXPECT_EQ(download.code, kHttpOk);
    EXPECT_EQ(download.offset, 0);
    EXPECT_TRUE(download.body == m_strGood);
  }
  std::string NamedUrl(const std::string& host) const {
    return Format("http://%s:%u/good", host.c_str(), m_server.Address().port);
  }

  const std::string m_strGood = RandomText(5000);
  RecordingClient m_client;
};

TEST_F(HttpDownloaderTest, WritesTheRequestExactly) {
  const std::string start = "GET /good?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: 1.2.9.183\r\nAccept: */*\r\n";
  const std::tuple<HttpRange, bool, std::string> cases[] = {
      {{-1, 7}, true, "Connection: Keep-Alive\r\n\r\n"},
      {{0, 0}, true, "Range: bytes=0-0\r\nConnection: Keep-Alive\r\n\r\n"},
      {{1024, -1}, false, "Range: bytes=1024-\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& [range, keepAlive, end] : cases) {
    m_client.Send(m_server.Url("/good?q=1"), range, keepAlive);
    EXPECT_EQ(m_client.Take().code, kHttpOk);
    EXPECT_EQ(m_server.Requests().back().text, start + end);
  }
}

TEST_F(HttpDownloaderTest, EncodesWhatARequestLineCannotHold) {
  m_server.Serve("/a%20b%C3%A9%41.ts", m_strGood);
  m_server.Script("/moved", {WebReply::Redirect(m_server.Url("/a b\xC3\xA9%41.ts"))});
  for (const char* path : {"/a b\xC3\xA9%41.ts", "/moved"}) {
    ExpectGood(m_client.Fetch(m_server.Url(path)));
    EXPECT_TRUE(m_server.Requests().back().text.starts_with("GET /a%20b%C3%A9%41.ts HTTP/1.1\r\n")) << path;
  }
}

TEST_F(HttpDownloaderTest, DeliversBytesWhereTheyBelongHoweverTheyArrive) {
  struct Case {
    HttpRange range;
    std::string answer;
    int64_t offset, fileSize;
  };
  const std::string kLength = "Content-Length: 3\r\n\r\nabc";
  const std::string kChunks = kChunked + "1;x\r\na\r\n2\r\nbc\r\n0\r\n\r\n";
  const Case cases[] = {
      {{}, kOk + kLength + "beyond the length", 0, 3},
      {{2048, -1}, kOk + kLength, 0, 3},
      {{2048, -1}, kOk + kChunks, 0, 3},
      {{2048, 2050}, kPartial + "Content-Range: bytes 2048-2050/9000\r\n" + kLength, 2048, 9000},
      {{2048, 2050}, kPartial + "Content-Range: bytes 2048-2050/9000\r\n" + kChunks, 2048, 9000},
      {{2048, 2050}, kPartial + "Content-Range: bytes 2048-2050/*\r\n" + kLength, 2048, -1},
      {{2048, 2050}, kPartial + "Content-Range: bytes 2048-2050/*\r\n" + kChunks, 2048, -1},
      {{2048, 2050}, kPartial + "Content-Range: bytes 2048-2050\r\n" + kLength, 2048, -1},
      {{}, kPartial + "Content-Range: bytes 0-2/3\r\n" + kLength, 0, 3},
  };
  for (const Case& c : cases) {
    for (const size_t pieceSize : {0, 1}) {
      SCOPED_TRACE(c.answer);
      const Download download = Fetch({.bytes = c.answer, .pieceSize = pieceSize}, c.range);
      EXPECT_EQ(download.code, kHttpOk);
      EXPECT_EQ(download.body, "abc");
      EXPECT_EQ(download.offset, c.offset);
      EXPECT_EQ(download.fileSize, c.fileSize);
      m_client.downloader.Close();
    }
  }
}

TEST_F(HttpDownloaderTest, CompletesAStatedEmptyBodyAtOnce) {
  const Download download = Fetch({kOk + "Content-Length: 0\r\n\r\n"});
  EXPECT_EQ(download.code, kHttpOk);
  EXPECT_EQ(download.body, "");
  m_client.Send(m_server.Url("/good"));
  ExpectGood(m_client.Take());
  EXPECT_EQ(m_server.Requests().size(), 2u);
}

TEST_F(HttpDownloaderTest, DeliversWholeKilobytesButForTheEnd) {
  for (const size_t pieceSize : {300, 1024, 1700}) {
    const Download download = Fetch({.bytes = WebReply::Status(200, m_strGood).bytes, .pieceSize = pieceSize});
    ExpectGood(download);
    for (size_t i = 0; i + 1 < download.pieces.size(); ++i) EXPECT_EQ(download.pieces[i] % 1024, 0u);
  }
}

TEST_F(HttpDownloaderTest, ReportsEachFaultOfTheServerOnceAndRecovers) {
  const auto part = [](std::string_view body, const std::string& range) {
    return WebReply::Status(206, body, "Content-Range: bytes " + range + "\r\n");
  };
  struct Case {
    WebReply reply;
    int32_t code;
    HttpRange range = {};
  };
  const Case cases[] = {
      {WebReply::Status(403), kHttpForbidden},
      {WebReply::Status(404), kHttpNotFound},
      {WebReply::Status(307), kHttpBadStatus},
      {{.bytes = WebReply::Status(500, "a body that is still on its way").bytes, .pieceSize = 4}, kHttpBadStatus},
      {{"nonsense\r\n\r\n"}, kHttpBadHeader},
      {{kOk + std::string(HttpAnswerParser::kMaxHeaderSize, 'x')}, kHttpBadHeader},
      {WebReply::Status(301), kHttpBadLocation},
      {WebReply::Redirect("/relative"), kHttpBadLocation},
      {WebReply::Redirect(m_server.Url("/a")), kHttpSameLocation},
      {WebReply::Redirect("http://cdn.invalid/"), kHttpDnsFailed},
      {WebReply::Redirect("http:///no-host"), kHttpDnsFailed},
      {WebReply::Status(206, "abc", "Content-Range: bytes 0-2/9000\r\n"), kHttpBadStatus, {1024, -1}},
      {WebReply::Status(206, "abc"), kHttpBadStatus, {1024, -1}},
      {WebReply::Status(206, "abc", "Content-Range: bytes 0-2/9000\r\n"), kHttpBadStatus},
      {part("abcdef", "0-3/8"), kHttpBadStatus, {0, 3}},
      {part("abcdef", "0-5/8"), kHttpBadStatus, {0, 3}},
      {part("abcd", "0-3/3"), kHttpBadStatus, {0, -1}},
      {part("abc", "0-2/*"), kHttpBadStatus},
      {part("abc", "0-2/*"), kHttpBadStatus, {0, -1}},
      {part("abc", "0-2/0"), kHttpBadStatus, {0, -1}},
      {part("abc", "0-2"), kHttpBadStatus, {-1, 2}},
      {{kPartial + "Content-Range: bytes 0-2/*\r\n" + kChunked + "3\r\nabc\r\n0\r\n\r\n"}, kHttpBadStatus, {0, -1}},
      {{kPartial + "Content-Range: bytes 0-3/8\r\n" + kChunked + "3\r\nabc\r\n0\r\n\r\n"}, kHttpBadStatus, {0, 3}},
      {{"", Then::Close}, kHttpBodyIncomplete},
      {{kOk + "Content-Length: 9\r\n\r\nshort", Then::Close}, kHttpBodyIncomplete},
      {{kOk + kChunked + "1\r\na\r\n", Then::Close}, kHttpBodyIncomplete},
      {{kOk + kChunked + "1\r\na\r\nxyz\r\n\r\n"}, kHttpBodyIncomplete},
      {{"", Then::Reset}, kHttpLinkError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.bytes.substr(0, 100));
    const Download download = Fetch(c.reply, c.range);
    EXPECT_EQ(download.code, c.code);
    EXPECT_EQ(download.body, "");
    ExpectGood(m_client.Fetch(m_server.Url("/good")));
  }
}

TEST_F(HttpDownloaderTest, KeepsTheStatusAndTheServersErrorCodeUntilItIsClosed) {
  Fetch(WebReply::Status(404, "", "Error: 12\r\n"));
  EXPECT_EQ(m_client.downloader.State().status, 404);
  EXPECT_EQ(m_client.downloader.State().serverErrorCode, 12);
  m_client.downloader.Close();
  EXPECT_EQ(m_client.downloader.State().status, 0);
  EXPECT_EQ(m_client.downloader.State().server, m_server.Address());
}

TEST_F(HttpDownloaderTest, TimesOutOnARefusedConnectAndOnSilence) {
  const ClosedPort closed;
  m_client.Send(closed.Url());
  ASSERT_TRUE(AwaitTimeout([&] { return !m_client.ended.empty(); }));
  EXPECT_EQ(m_client.Take().code, kHttpConnectTimeout);

  m_server.Script("/a", {{kOk + "Content-Length: 9\r\n\r\nshort"}});
  m_client.Send(m_server.Url("/a"));
  ASSERT_TRUE(Await([&] { return m_client.current.fileSize == 9; }));
  EXPECT_EQ(m_client.Send(m_server.Url("/good")), kHttpBusy);
  ASSERT_TRUE(AwaitTimeout([&] { return !m_client.ended.empty(); }));
  EXPECT_EQ(m_client.Take().code, kHttpRecvTimeout);
}

TEST_F(HttpDownloaderTest, FollowsNineRedirectsWithTheSameRange) {
  for (const int redirects : {9, 10}) {
    for (int i = redirects; i > 0; --i) {
      m_server.Script("/good", {WebReply::Redirect(m_server.Url("/good?" + std::to_string(i)))});
    }
    const Download download = m_client.Fetch(m_server.Url("/good"), {1024, 1030});
    EXPECT_EQ(download.redirects.size(), 9u);
    EXPECT_EQ(download.code, redirects == 9 ? kHttpOk : kHttpTooManyRedirects);
    EXPECT_EQ(download.body, redirects == 9 ? m_strGood.substr(1024, 7) : "");
  }
}

TEST_F(HttpDownloaderTest, ReportsNothingOfAnIdleLink) {
  for (const bool reset : {false, true}) {
    const test::LogCapture log;
    std::atomic<bool> answered = false;
    const services::TcpServer server(services::kAnyLoopbackPort, [&](services::Connection& connection) {
      connection.Receive();
      connection.Send(AsBytes(WebReply::Status(200, "abc").bytes));
      while (!answered && connection.Pause(1)) {
      }
      if (reset) connection.ResetOnClose();
    });
    EXPECT_EQ(m_client.Fetch("http://" + services::ToString(server.Address()) + "/").code, kHttpOk);
    answered = true;
    ASSERT_TRUE(WaitUntil([&] { return log.Contains("] is close") || log.Contains("] error"); }));
    ExpectGood(m_client.Fetch(m_server.Url("/good")));
  }

  // Another client's time-out shows that the layer has seen the time pass.
  const ClosedPort closed;
  RecordingClient witness;
  witness.Send(closed.Url());
  m_clock.Advance(10 * kPatientMs);
  witness.Take();
  EXPECT_EQ(m_client.Send(m_server.Url("/good")), kHttpOk);
  ExpectGood(m_client.Take());
}

TEST_F(HttpDownloaderTest, KeepsALinkOnlyForTheSameHostAndPort) {
  services::HttpServer other;
  other.Serve("/good", "other");
  m_dns.SetHost("cdn.test", {platform::kLoopback});
  EXPECT_EQ(m_client.Fetch(other.Url("/good")).body, "other");
  ExpectGood(m_client.Fetch(m_server.Url("/good")));
  ExpectGood(m_client.Fetch(NamedUrl("cdn.test")));
  ExpectGood(m_client.Fetch(NamedUrl("cdn.test")));
  EXPECT_EQ(m_server.ConnectionCount(), 2);
}

TEST_F(HttpDownloaderTest, DropsALinkThatHoldsMoreThanTheAnswer) {
  for (const std::string& answer : {WebReply::Status(200, "abc").bytes + WebReply::Status(200, "stray").bytes,
                                    kOk + kChunked + "3\r\nabc\r\n0\r\n"}) {
    EXPECT_EQ(Fetch({answer}).body, "abc");
    ASSERT_TRUE(WaitUntil([&] { return m_server.OpenConnectionCount() == 0; }));
  }
}

TEST_F(HttpDownloaderTest, ServesARequestSentFromTheCompletion) {
  int32_t result = -1;
  m_server.Serve("/long", RandomText(200'000));
  m_client.hook = [&](Call call) {
    if (call == Call::End && result == -1) result = m_client.Send(m_server.Url("/long"));
  };
  ExpectGood(m_client.Fetch(m_server.Url("/good")));
  EXPECT_EQ(m_client.Take().body.size(), 200'000u);
  EXPECT_EQ(result, kHttpOk);
  EXPECT_EQ(m_server.ConnectionCount(), 1);
}

TEST_F(HttpDownloaderTest, OpensANewLinkWhenTheRequestOrTheAnswerClosedTheOld) {
  m_server.Script("/a", {{WebReply::Status(200, "abc", "Connection: close\r\n").bytes, Then::Close}});
  m_server.Script("/b", {{WebReply::Status(200, "abc", "Connection: Keep-Alive, close\r\n").bytes, Then::Close}});
  int32_t result = -1;
  m_client.hook = [&](Call call) {
    if (call == Call::End && result == -1) result = m_client.Send(m_server.Url("/good"));
  };
  for (const auto& [path, keepAlive] : {std::pair{"/a", true}, {"/b", true}, {"/good", false}}) {
    result = -1;
    m_client.Send(m_server.Url(path), {}, keepAlive);
    EXPECT_EQ(m_client.Take().code, kHttpOk);
    ExpectGood(m_client.Take());
    EXPECT_EQ(result, kHttpConnecting) << path;
    m_client.Close();
  }
  EXPECT_EQ(m_server.ConnectionCount(), 6);
}

TEST_F(HttpDownloaderTest, SaysNoMoreOfARequestThatAHandlerReplaced) {
  const std::pair<Call, WebReply> cases[] = {
      {Call::Redirect, WebReply::Redirect(m_server.Url("/never"))},
      {Call::FileSize, WebReply::Status(200, "old")},
      {Call::Data, WebReply::Status(200, std::string(3000, 'x'))},
      {Call::FileSize, {kOk + kChunked + "3\r\nold\r\n0\r\n\r\n"}},
      {Call::Data, {kOk + kChunked + "3\r\nold\r\n0\r\n\r\n"}},
  };
  for (const auto& [when, reply] : cases) {
    m_client.hook = [this, when, done = false](Call call) mutable {
      if (call != when || std::exchange(done, true)) return;
      m_client.Close();
      m_client.Send(m_server.Url("/good"));
    };
    ExpectGood(Fetch(reply));
  }
  EXPECT_EQ(m_server.RequestCount("/never"), 0u);
}

TEST_F(HttpDownloaderTest, FailsRatherThanSkipBytesWhenAHandlerThrows) {
  m_client.hook = [](Call call) {
    if (call == Call::FileSize) throw std::bad_alloc();
  };
  EXPECT_EQ(m_client.Fetch(m_server.Url("/good")).code, kHttpNoMemory);
}

TEST_F(HttpDownloaderTest, ALateNameAnswerLeavesTheNextRequestAlone) {
  m_dns.SetHost("cdn.test", {platform::kLoopback});
  EXPECT_EQ(m_client.Send(NamedUrl("cdn.invalid")), kHttpConnecting);
  m_client.downloader.Close();
  ExpectGood(m_client.Fetch(NamedUrl("cdn.test")));
  EXPECT_EQ(m_server.RequestCount("/good"), 1u);
}

// For the sanitizers. Each round waits a little longer, so that the end meets the request in every state.
TEST_F(HttpDownloaderTest, ClosingAndDestroyingRaceWithEvents) {
  m_dns.SetHost("cdn.test", {platform::kLoopback}, -1);
  m_server.Serve("/good", RandomText(100'000));
  publiclib::TimerThread::Instance().Start();
  const auto race = [&](const std::string& url) {
    for (int round = 0; round < 40; ++round) {
      RecordingClient client;
      client.Send(url);
      std::this_thread::sleep_for(std::chrono::microseconds(50 * round));
      if (round % 2 == 0) continue;
      client.Close();
      EXPECT_FALSE(client.downloader.State().busy);
      EXPECT_EQ(client.Send(url), kHttpConnecting);
    }
  };
  std::thread named(race, NamedUrl("cdn.test"));
  race(m_server.Url("/good"));
  named.join();
  publiclib::TimerThread::Instance().StopAndWait();
}

}  // namespace
}  // namespace zrp2p
