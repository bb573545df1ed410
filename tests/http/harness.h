// What the tests of the HTTP clients share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/tcp_layer.h"
#include "base/timer.h"
#include "http/http_downloader.h"
#include "services/cgi_servers.h"
#include "support/support.h"

namespace zrp2p {

using services::WebReply;
using test::WaitUntil;
using Then = WebReply::Then;

// Longer than any test, so that a time-out strikes only when a test moves the clock.
inline constexpr int32_t kPatientMs = 600'000;

// Runs the DNS and TCP threads with a stand-in HTTP DNS server, on a clock that stands still. The timer thread is left
// stopped: a test decides when posted answers run.
class ClientTest : public testing::Test {
 protected:
  ClientTest() {
    DnsThread::Instance().SetHttpDnsServers({{m_dns.Address()}});
    DnsThread::Instance().Start();
    publiclib::TcpLayer::Instance().Start();
    while (Reportor::Instance().PopReport()) {
    }
  }
  ~ClientTest() override {
    publiclib::TcpLayer::Instance().StopAndWait();
    DnsThread::Instance().StopAndWait();
    DnsThread::Instance().SetHttpDnsServers(std::nullopt);
    test::RunEvents();
  }

  // Runs the posted events meanwhile, and looks at the condition under the lock that the listeners are called under.
  static bool Await(const std::function<bool()>& condition) {
    return WaitUntil([&] {
      test::RunEvents();
      const auto lock = publiclib::TcpLayer::Lock();
      return condition();
    });
  }
  // The same while time flies.
  bool AwaitTimeout(const std::function<bool()>& condition) {
    return Await([&] {
      m_clock.Advance(kPatientMs);
      return condition();
    });
  }

  test::TestClock m_clock;
  services::HttpDnsServer m_dns;
  services::HttpServer m_server;
};

// A loopback port that refuses connections for as long as this lives.
class ClosedPort {
 public:
  ClosedPort() {
    m_socket.Open(platform::Socket::Kind::Tcp);
    m_socket.Bind(services::kAnyLoopbackPort);
  }
  platform::Endpoint Address() const { return m_socket.LocalEndpoint(); }
  std::string Url() const { return "http://" + services::ToString(Address()) + "/"; }

 private:
  platform::Socket m_socket;
};

inline std::string RandomText(size_t size) { return std::string(AsText(test::RandomBytes(size, 1))); }

// All that a listener heard of one request.
struct Download {
  int32_t code = kHttpOk;
  int64_t fileSize = -1;
  int64_t offset = -1;
  std::string body;
  std::vector<size_t> pieces;
  std::vector<std::string> redirects;
};

// A downloader with its listener. Its members are guarded by the TCP layer lock.
struct RecordingClient final : HttpListener {
  enum class Call { Redirect, FileSize, Data, End };

  int32_t Send(std::string url, HttpRange range = {}, bool keepAlive = true) {
    return downloader.SendRequest({std::move(url), kUserData, range, kPatientMs, kPatientMs, keepAlive});
  }
  // Ends the request unheard, and forgets what was heard of it.
  void Close() {
    const auto lock = publiclib::TcpLayer::Lock();
    downloader.Close();
    current = {};
  }
  // The oldest request that has ended.
  Download Take() {
    Download download{.code = -1};
    EXPECT_TRUE(WaitUntil([&] {
      test::RunEvents();
      const auto lock = publiclib::TcpLayer::Lock();
      if (ended.empty()) return false;
      download = std::move(ended.front());
      ended.erase(ended.begin());
      return true;
    }));
    return download;
  }
  Download Fetch(std::string url, HttpRange range = {}) {
    Send(std::move(url), range);
    return Take();
  }

  void OnHttpRedirect(int32_t, int64_t, int32_t count, const std::string& location) override {
    current.redirects.push_back(location);
    EXPECT_EQ(count, std::ssize(current.redirects));
    hook(Call::Redirect);
  }
  void OnHttpFileSize(int32_t, int64_t, int64_t size) override {
    EXPECT_EQ(current.body, "");
    current.fileSize = size;
    hook(Call::FileSize);
  }
  void OnHttpData(int32_t httpId, int64_t userData, int64_t offset, ByteSpan data) override {
    EXPECT_EQ(httpId, kHttpId);
    EXPECT_EQ(userData, kUserData);
    if (current.body.empty()) current.offset = offset;
    EXPECT_EQ(offset, current.offset + std::ssize(current.body));
    current.body += AsText(data);
    current.pieces.push_back(data.size());
    hook(Call::Data);
  }
  void OnHttpComplete(int32_t, int64_t, int64_t downloaded, int32_t) override { End(kHttpOk, downloaded); }
  void OnHttpFailed(int32_t, int64_t, const HttpFailure& failure) override { End(failure.code, failure.downloaded); }
  void End(int32_t code, int64_t downloaded) {
    EXPECT_EQ(downloaded, std::ssize(current.body));
    current.code = code;
    ended.push_back(std::exchange(current, {}));
    hook(Call::End);
  }

  static constexpr int32_t kHttpId = 1;
  static constexpr int64_t kUserData = 1LL << 40;

  std::function<void(Call)> hook = [](Call) {};  // runs at the end of every call
  Download current;
  std::vector<Download> ended;
  HttpDownloader downloader{kHttpId, this};
};

}  // namespace zrp2p
