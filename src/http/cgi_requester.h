#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "http/http_downloader.h"

namespace zrp2p {

enum CgiCode : int32_t {
  kCgiOk = 0,
  kCgiBadUrl = 0x10551,
  kCgiDnsFailed = 0x10552,
  kCgiNoSocket = 0x10553,
  kCgiConnectFailed = 0x10554,
  kCgiSendFailed = 0x10556,
  kCgiRecvFailed = 0x10558,
  kCgiRecvTimeout = 0x10559,
  kCgiBodyTooLarge = 0x1055a,
  kCgiHeaderTooLarge = 0x1055b,
  kCgiNoStatus = 0x1055c,
  kCgiNoContentLength = 0x1055d,
  kCgiNoLocation = 0x1055e,
  kCgiBadStatus = 0x1055f,
  kCgiClosed = 0x10561,
  kCgiRedirectLoop = 0x10564,
};

// The client of the library's CGI servers. Its operations take the TCP layer lock.
class CGIRequester final : private HttpListener {
 public:
  static constexpr size_t kMaxBodySize = 0x7FFFF;

  // Called as an HttpListener is, with an HttpCode. The body is empty after a failure and when it was too large.
  using ResultCallback = std::function<void(int32_t error, std::string_view body, const SvrElapseInfo& elapse)>;

  // A blocking GET that follows redirects; `length` tells how much of the buffer the body fills. The time-out applies
  // to the connect and to every wait for data. It gives up when the calling library thread is told to stop.
  static CgiCode GetCGIResult(std::string url, MutableByteSpan buffer, size_t& length, int32_t timeoutMs);

  explicit CGIRequester(ResultCallback callback);
  ~CGIRequester() { Close(); }

  // The result of HttpDownloader::SendRequest. Every request gets a link of its own.
  int32_t Request(std::string url);
  void Close();

 private:
  void OnHttpRedirect(int32_t, int64_t, int32_t, const std::string&) override {}
  void OnHttpFileSize(int32_t, int64_t, int64_t) override {}
  void OnHttpData(int32_t httpId, int64_t userData, int64_t offset, ByteSpan data) override;
  void OnHttpComplete(int32_t httpId, int64_t userData, int64_t downloaded, int32_t elapse) override;
  void OnHttpFailed(int32_t httpId, int64_t userData, const HttpFailure& failure) override;
  void Finish(int32_t error, const std::string& body);

  const ResultCallback m_callback;
  std::string m_strBody;
  HttpDownloader m_downloader;
};

}  // namespace zrp2p
