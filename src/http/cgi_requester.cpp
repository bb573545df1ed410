#include "http/cgi_requester.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/simple_socket.h"
#include "base/strings.h"
#include "config/global_config.h"

namespace zrp2p {
namespace {

constexpr int32_t kHttpId = 888;
constexpr int32_t kRequestTimeoutMs = 3000;
constexpr size_t kMaxHeaderSize = 8192;

// One blocking request and its answer, on a socket of its own.
class CgiExchange {
 public:
  explicit CgiExchange(int32_t timeoutMs) : m_nTimeout(timeoutMs) {}

  CgiCode Send(std::string_view urlText) {
    if (!m_socket.Create(SimpleSocket::Kind::Tcp)) return kCgiNoSocket;
    const auto url = ParseUrl(urlText);
    if (!url) return kCgiBadUrl;

    const uint64_t start = GetTickCountMs();
    const std::vector<uint32_t> addresses = DnsThread::Instance().Resolve(url->host);
    if (addresses.empty()) {
      LOG_INFO("dns failed !!! host = %s, elpase = %d ms", url->host.c_str(), ElapsedMs(start));
      return kCgiDnsFailed;
    }
    LOG_INFO("dns ok, host = %s, ip = %s, elpase = %d ms", url->host.c_str(), IpToString(addresses.front()).c_str(),
             ElapsedMs(start));
    if (!m_socket.Connect({addresses.front(), url->port}, m_nTimeout)) return kCgiConnectFailed;

    const std::string request = "GET " + url->path + " HTTP/1.1\r\nHost: " + url->host + "\r\n" + kCgiRequestTail;
    return m_socket.SendAll(AsBytes(request)) == std::ssize(request) ? kCgiOk : kCgiSendFailed;
  }

  CgiCode ReceiveHeader() {
    while (Header().empty()) {
      if (m_nReceived == m_buffer.size()) return kCgiHeaderTooLarge;
      if (const CgiCode code = Receive(m_buffer, m_nReceived)) return code;
    }
    return kCgiOk;
  }

  // Empty until it is whole.
  std::string_view Header() const { return FindHeaderEnd(AsText(Received())).value_or(""); }

  CgiCode ReceiveBody(MutableByteSpan buffer, size_t& length) {
    const int64_t announced = GetContentLength(Header()).value_or(0);
    if (announced == 0) return kCgiNoContentLength;
    if (announced > std::ssize(buffer)) return kCgiBodyTooLarge;
    length = static_cast<size_t>(announced);

    const ByteSpan early = Received().subspan(Header().size());
    size_t filled = std::min(early.size(), length);
    std::ranges::copy(early.first(filled), buffer.begin());
    while (filled < length) {
      if (const CgiCode code = Receive(buffer.first(length), filled)) return code;
    }
    return kCgiOk;
  }

 private:
  ByteSpan Received() const { return ByteSpan(m_buffer).first(m_nReceived); }

  CgiCode Receive(MutableByteSpan buffer, size_t& filled) {
    // The wait looks at the stop flag only while the server is silent.
    if (publiclib::Thread::IsCurrentStopping() || !m_socket.WaitReadable(m_nTimeout)) return kCgiRecvTimeout;
    const int32_t count = m_socket.Recv(buffer.subspan(filled));
    if (count <= 0) return count == 0 ? kCgiClosed : kCgiRecvFailed;
    filled += count;
    return kCgiOk;
  }

  const int32_t m_nTimeout;
  SimpleSocket m_socket;
  std::array<uint8_t, kMaxHeaderSize> m_buffer{};
  size_t m_nReceived = 0;
};

}  // namespace

CgiCode CGIRequester::GetCGIResult(std::string url, MutableByteSpan buffer, size_t& length, int32_t timeoutMs) {
  length = 0;
  for (int32_t redirects = 0;; ++redirects) {
    CgiExchange exchange(timeoutMs);
    if (const CgiCode code = exchange.Send(url)) return code;
    if (const CgiCode code = exchange.ReceiveHeader()) return code;
    const auto status = GetStatusCode(exchange.Header());
    if (!status) return kCgiNoStatus;
    if (IsSuccessStatus(*status)) return exchange.ReceiveBody(buffer, length);
    if (!IsRedirectStatus(*status)) return kCgiBadStatus;

    auto location = GetLocation(exchange.Header());
    if (!location) return kCgiNoLocation;
    if (redirects >= GlobalConfig::HttpMaxRedirectTimes() || url.starts_with(*location)) return kCgiRedirectLoop;
    url = std::move(*location);
  }
}

CGIRequester::CGIRequester(ResultCallback callback) : m_callback(std::move(callback)), m_downloader(kHttpId, this) {}

int32_t CGIRequester::Request(std::string url) {
  return m_downloader.SendRequest(
      {.url = std::move(url), .connectTimeout = kRequestTimeoutMs, .recvTimeout = kRequestTimeoutMs});
}

void CGIRequester::Close() {
  const auto lock = publiclib::TcpLayer::Lock();
  m_downloader.Close();
  m_strBody.clear();
}

void CGIRequester::OnHttpData(int32_t, int64_t, int64_t, ByteSpan data) {
  if (m_strBody.size() + data.size() > kMaxBodySize) return Finish(kHttpOk, "");
  m_strBody += AsText(data);
}

void CGIRequester::OnHttpComplete(int32_t, int64_t, int64_t, int32_t) { Finish(kHttpOk, std::exchange(m_strBody, {})); }

void CGIRequester::OnHttpFailed(int32_t, int64_t, const HttpFailure& failure) { Finish(failure.code, ""); }

void CGIRequester::Finish(int32_t error, const std::string& body) {
  const SvrElapseInfo elapse = m_downloader.State().elapse;
  Close();
  m_callback(error, body, elapse);
}

}  // namespace zrp2p
