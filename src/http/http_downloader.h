#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/tcp_layer.h"
#include "http/dns_thread.h"
#include "http/http_util.h"
#include "http/reportor.h"

namespace zrp2p {

enum HttpCode : int32_t {
  kHttpOk = 0,
  kHttpBadUrl = 0x10501,
  kHttpDnsFailed = 0x10502,
  kHttpCreateLinkFailed = 0x10503,
  kHttpConnectFailed = 0x10504,
  kHttpConnectTimeout = 0x10505,
  kHttpSendFailed = 0x10506,
  kHttpNoMemory = 0x10507,  // also a body that is too large to be gathered
  kHttpRecvFailed = 0x10508,
  kHttpRecvTimeout = 0x10509,
  kHttpBadHeader = 0x1050c,  // without a status code, or without an end
  kHttpBadLocation = 0x1050f,
  kHttpBadStatus = 0x10510,       // also an answer for another range than the one asked for, or that contradicts itself
  kHttpBodyIncomplete = 0x10512,  // the link closed early, or the chunks are malformed
  kHttpLinkError = 0x10513,
  kHttpNotFound = 0x10516,
  kHttpConnecting = 0x10518,
  kHttpBusy = 0x10519,
  kHttpFileSizeChanged = 0x1051a,  // in the schedulers' reports only
  kHttpForbidden = 0x1051b,
  kHttpTooManyRedirects = 0x1051c,
  kHttpRedirected = 0x1051d,  // in the schedulers' reports only
  kHttpSameLocation = 0x1051e,
};

// Whether a result of SendRequest means that the request is under way.
inline bool IsHttpAccepted(int32_t result) { return result == kHttpOk || result == kHttpConnecting; }

struct HttpRange {
  int64_t begin = -1;  // negative: the whole resource, asked for without a range
  int64_t end = -1;    // inclusive; negative: open
};

struct HttpRequest {
  std::string url;
  int64_t userData = 0;
  HttpRange range;
  int32_t connectTimeout = 0;  // ms
  int32_t recvTimeout = 0;     // ms; doubled once the answer has begun
  bool keepAlive = false;
};

struct HttpFailure {
  int32_t code = kHttpOk;
  HttpRange range;
  int64_t downloaded = 0;
  int32_t status = 0;  // 0 when no header was read
  int32_t elapse = 0;  // ms since the last step began
};

// Called under the TCP layer lock: on the TCP thread, on the timer thread after a name lookup, or inside SendRequest.
// Views live for the call. A handler may close the downloader and send another request; nothing more is then heard of
// the old one.
class HttpListener {
 public:
  // Before the new server is connected. The first redirect has the count 1.
  virtual void OnHttpRedirect(int32_t httpId, int64_t userData, int32_t count, const std::string& location) = 0;
  // The size of the whole resource, before any data. It is the server's word and may be any positive number, or 0 for
  // an empty chunked body.
  virtual void OnHttpFileSize(int32_t httpId, int64_t userData, int64_t size) = 0;
  // `offset` is the place in the resource: a server that ignores the range starts at 0. Never empty. Data comes in
  // whole kilobytes but for the end of the body, unless the answer has no length.
  virtual void OnHttpData(int32_t httpId, int64_t userData, int64_t offset, ByteSpan data) = 0;
  // The downloader is idle again during these two.
  virtual void OnHttpComplete(int32_t httpId, int64_t userData, int64_t downloaded, int32_t elapse) = 0;
  virtual void OnHttpFailed(int32_t httpId, int64_t userData, const HttpFailure& failure) = 0;

 protected:
  ~HttpListener() = default;
};

// A downloader's present or last request. Close keeps only the user data, the URL, the server and the total time.
struct HttpState {
  bool busy = false;
  int64_t userData = 0;
  HttpRange range;
  std::string url;  // follows redirects, as the next two do
  std::string host;
  platform::Endpoint server;
  int32_t redirectCount = 0;
  int32_t status = 0;
  int32_t serverErrorCode = 0;
  int32_t failureCode = kHttpOk;
  bool serverKeepAlive = true;
  int64_t contentLength = 0;  // 0 while unknown
  int64_t downloaded = 0;     // body bytes handed to the listener
  SvrElapseInfo elapse;
};

// Fetches one URL at a time with HTTP/1.1 and keeps the link of a completed request for the next request to the same
// server, unless the request or the answer said "Connection: close". It never retries.
// Thread-safe: every operation, the destructor too, takes the TCP layer lock.
class HttpDownloader {
 public:
  // A chunked body is gathered whole, because only its end tells its size.
  static constexpr size_t kMaxChunkedBodySize = 64 << 20;

  HttpDownloader(int32_t httpId, HttpListener* listener);
  ~HttpDownloader() { Close(); }

  // kHttpOk (sent on the kept link) or kHttpConnecting: the request ends with one OnHttpComplete or OnHttpFailed,
  // unless it is closed. kHttpBusy and kHttpBadUrl change nothing. Any other code has been given to OnHttpFailed.
  int32_t SendRequest(const HttpRequest& request);
  // Ends the request silently and drops the link. No handler is running on another thread afterwards.
  void Close();
  // For the requests that follow; 0 means no limit.
  void SetMaxRecvSpeed(int32_t bytesPerSecond);

  int32_t HttpId() const { return m_nHttpId; }
  bool IsBusy() const;
  HttpState State() const;

 private:
  struct Answer;

  bool CanReuseLink(const HttpUrl& url) const;
  void SetTarget(HttpUrl url);
  int32_t ConnectServer(int32_t timeoutMs);
  int32_t ConnectAddress(uint32_t ip, int32_t timeoutMs);
  bool SendRequestOnConnected();
  std::string RequestText() const;
  void ExpectData(int32_t timeoutMs);

  void OnDnsReturn(const DnsAnswer& answer);
  void OnConnect(int32_t result);
  void OnDataRecv(int32_t result, ByteSpan data);
  void OnError(int32_t code);
  void OnClose();

  void HandleRecvData(Answer& answer, ByteSpan data);
  void HandleHeaderData(Answer& answer);
  void OnHttpReturnOK(Answer& answer);
  void OnHttpRedirect(const Answer& answer);
  void FollowRedirect();
  void HandleBodyData(Answer& answer, ByteSpan data);
  void HandleBodyEnd(Answer& answer, bool linkIsClean);
  void Keep(Answer& answer, ByteSpan data);
  void Deliver(const Answer& answer, ByteSpan data);
  void ReportFailure(int32_t code);
  void EndAnswer();
  void DropLink();

  const int32_t m_nHttpId;
  HttpListener* const m_pListener;
  publiclib::TcpLink<HttpDownloader> m_link;
  DnsQuery m_dns;

  HttpState m_state;
  std::string m_strPath;
  int32_t m_nConnectTimeout = 0;
  int32_t m_nRecvTimeout = 0;
  bool m_bKeepAlive = false;
  int32_t m_nMaxRecvSpeed = 0;
  uint64_t m_nStepStartTime = 0;
  std::shared_ptr<Answer> m_pAnswer;  // while one is awaited; shared with the link event that is reading it
};

}  // namespace zrp2p
