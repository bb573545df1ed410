/*
 * Runs the blocking CGI request and the server configuration fetch against local scripted web
 * servers. The first fixture calls GetCGIResult directly with a tiny buffer and compares its code
 * and body. The second points the global host at its own server, starts a fetch and learns the
 * outcome from the report queue, then looks at the global settings that the answer may have
 * changed. Each script has to be in place before the request that it answers.
 */
#include "http/cgi_requester.h"

#include <array>

#include "config/global_config.h"
#include "http/harness.h"
#include "http/server_config.h"

namespace zrp2p {
namespace {

class CgiRequestTest : public ClientTest {
 protected:
  CgiCode Get(const std::string& url) {
    // Eight bytes let the tests hit the limit exactly: a body of "12345678" fits, while
    // "123456789" is one byte too long and gives kCgiBodyTooLarge.
    std::array<uint8_t, 8> buffer{};
    size_t length = 0;
    const CgiCode code = CGIRequester::GetCGIResult(url, buffer, length, kPatientMs);
    m_strBody = AsText(ByteSpan(buffer).first(length));
    return code;
  }

  std::string m_strBody;
};

TEST_F(CgiRequestTest, ReadsABodyThatFitsTheBuffer) {
  for (const size_t pieceSize : {0, 3}) {
    // The bytes after the announced length must not reach the body, whether or not they arrive
    // together with it.
    m_server.Script("/a", {{.bytes = WebReply::Status(200, "12345678").bytes + "beyond", .pieceSize = pieceSize}});
    EXPECT_EQ(Get(m_server.Url("/a?b")), kCgiOk);
    EXPECT_EQ(m_strBody, "12345678");
  }
  EXPECT_EQ(m_server.Requests().at(0).text, std::string("GET /a?b HTTP/1.1\r\nHost: 127.0.0.1\r\n") + kCgiRequestTail);
}

TEST_F(CgiRequestTest, NamesEachFailure) {
  // Some rows differ in one detail only: a 200 without a length, a 302 without a location, or a
  // connection closed after 2 of 5 announced bytes. The 9000 bytes hold no line end, so the header
  // never finishes.
  const std::pair<WebReply, CgiCode> cases[] = {
      {WebReply::Status(200, "123456789"), kCgiBodyTooLarge},
      {WebReply::Status(200), kCgiNoContentLength},
      {WebReply::Status(404), kCgiBadStatus},
      {WebReply::Status(302), kCgiNoLocation},
      {WebReply::Redirect(m_server.Url("/")), kCgiRedirectLoop},
      {WebReply::Redirect("ftp://a/"), kCgiBadUrl},
      {WebReply::Redirect("http://a.invalid/"), kCgiDnsFailed},
      {{"nonsense\r\n\r\n"}, kCgiNoStatus},
      {{std::string(9000, 'x')}, kCgiHeaderTooLarge},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", Then::Close}, kCgiClosed},
      {{"", Then::Reset}, kCgiRecvFailed},
  };
  for (const auto& [reply, code] : cases) {
    m_server.Script("/a", {reply});
    EXPECT_EQ(Get(m_server.Url("/a")), code) << reply.bytes.substr(0, 100);
  }
  EXPECT_EQ(Get(ClosedPort().Url()), kCgiConnectFailed);
}

TEST_F(CgiRequestTest, FollowsTenRedirects) {
  m_server.Serve("/a", "ok");
  for (const int redirects : {10, 11}) {
    for (int i = 0; i < redirects; ++i) {
      // Each hop has a different query, from 100 up, so that the limit is reached by counting and
      // not by meeting the same URL again. With 10 redirects the eleventh request gets "ok"; with
      // 11 it gets one more redirect, and the fetch gives up.
      m_server.Script("/a", {WebReply::Redirect(m_server.Url("/a?" + std::to_string(100 + i)))});
    }
    EXPECT_EQ(Get(m_server.Url("/a")), redirects == 10 ? kCgiOk : kCgiRedirectLoop);
  }
}

class ServerConfigTest : public ClientTest {
 protected:
  ServerConfigTest() { GlobalConfig::config_server_host.Set(m_cgi.Host()); }
  // The fetch is closed here because the members, among them the server it talks to, are destroyed
  // only after this body.
  ~ServerConfigTest() override { ServerConfig::Instance().Close(); }

  // The error code of the report that ends the fetch.
  static int32_t Update() {
    ServerConfig::Instance().Update();
    std::optional<ReportItem> report;
    // ASSERT_TRUE cannot be used in a function that returns a value, so a missing report is marked
    // as a failure and returned as -1.
    EXPECT_TRUE(Await([&] { return (report = Reportor::Instance().PopReport()).has_value(); }));
    return report ? std::stoi(report->values["errCode"]) : -1;
  }
  void Script(WebReply reply) { m_cgi.Http().Script(services::ConfigServer::kPath, {std::move(reply)}); }

  services::ConfigServer m_cgi;
};

TEST_F(ServerConfigTest, AppliesTheAnswerAndKeepsItForTheNextStart) {
  m_cgi.SetConfig(R"({"HttpRecvTimeout":1234})");
  EXPECT_EQ(Update(), kConfigOk);
  EXPECT_EQ(GlobalConfig::HttpRecvTimeout(), 1234);
  EXPECT_TRUE(
      m_cgi.Http().Requests().at(0).query.starts_with("cmd=54&version=1.2.9.183&channel_id=0&platform=10204&t="));

  // With the settings reset, 1234 can only come back from the file that the fetch wrote.
  test::ResetGlobals();
  GlobalConfig::LoadConfigFile();
  EXPECT_EQ(GlobalConfig::HttpRecvTimeout(), 1234);
}

TEST_F(ServerConfigTest, ReportsABadAnswerAndChangesNothing) {
  const std::pair<WebReply, int32_t> cases[] = {
      {WebReply::Status(200, "VBOutputJson={"), kConfigNotJson},
      {WebReply::Status(200, R"({"config":{"HttpRecvTimeout":1}})"), kConfigRefused},
      {{"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + std::string(2000, 'x'), Then::Close}, kHttpBodyIncomplete},
      {WebReply::Status(200, R"({"ret":0})"), kConfigOk},
  };
  for (const auto& [reply, code] : cases) {
    Script(reply);
    EXPECT_EQ(Update(), code);
    // 3000 is the value before any answer is applied. It must survive even the last row, which
    // succeeds but carries no setting.
    EXPECT_EQ(GlobalConfig::HttpRecvTimeout(), 3000);
  }
}

TEST_F(ServerConfigTest, FetchesAgainAfterABadHostAndAnOversizedAnswer) {
  GlobalConfig::config_server_host.Set("bad\nhost");
  ServerConfig::Instance().Update();
  GlobalConfig::config_server_host.Set(m_cgi.Host());

  // The body is one byte over the limit and still far short of the announced length, so the fetch
  // has to end on the limit.
  Script({"HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n" + std::string(CGIRequester::kMaxBodySize + 1, 'x')});
  ServerConfig::Instance().Update();
  // A count of 1 shows that the bad host led to no connection, and no open connection shows that
  // the oversized fetch is over before the next begins.
  ASSERT_TRUE(
      WaitUntil([&] { return m_cgi.Http().ConnectionCount() == 1 && m_cgi.Http().OpenConnectionCount() == 0; }));
  EXPECT_EQ(Update(), kConfigOk);
}

}  // namespace
}  // namespace zrp2p
