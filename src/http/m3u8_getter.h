#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "http/http_downloader.h"

namespace zrp2p {

struct M3u8Context;

class M3U8Listener {
 public:
  // (kHttpOk, 200, the playlist), or (an HttpCode, the status or 0, nothing). Called as an HttpListener is; the getter
  // is idle again by then.
  virtual void OnM3u8Return(int32_t error, int32_t httpCode, std::string_view text) = 0;

 protected:
  ~M3U8Listener() = default;
};

struct M3U8State {
  std::string url;       // follows redirects
  std::string basePath;  // the URL's path without its last '/' and what follows
  int32_t successCount = 0;
  int32_t failureCount = 0;
  int32_t bytesReceived = 0;
  uint64_t startTime = 0;  // of the last request, as GetTickCountMs
  HttpState http;          // whether a request is under way, the host and the server, the codes, the step times
};

// Fetches a task's playlist and never retries. Thread-safe: every operation, the destructor too, takes the TCP layer
// lock.
class M3U8Getter final : private HttpListener {
 public:
  static constexpr size_t kMaxPlaylistSize = 16 << 20;

  // Fills in the URL of every segment from its URI and adds the CDN's query fields. False, and nothing changes, without
  // a host or a port.
  static bool BuildUrl(std::string_view host, uint16_t port, std::string_view basePath, M3u8Context& playlist);
  // What M3U8State::basePath is for this URL.
  static std::string BasePath(std::string_view url);

  // The key is for log lines. The listener may be null.
  M3U8Getter(std::string key, M3U8Listener* listener);
  ~M3U8Getter() { Close(); }

  // Starts afresh with this URL: abandons a request under way, zeroes both counts and sends.
  bool GetM3U8(std::string url, int32_t connectTimeout, int32_t recvTimeout);
  // Asks for the stored URL again. False, and the listener hears nothing, for a bad URL and while a request is under
  // way; after any other false it has been told.
  bool SendM3U8Request(int32_t connectTimeout, int32_t recvTimeout);
  // Also zeroes the failure count.
  void SetUrl(std::string url);
  // Abandons the request silently and drops the link.
  void Close();

  bool IsBusy() const { return m_downloader.IsBusy(); }
  M3U8State State() const;

 private:
  void OnHttpRedirect(int32_t httpId, int64_t userData, int32_t count, const std::string& location) override;
  void OnHttpFileSize(int32_t, int64_t, int64_t) override {}
  void OnHttpData(int32_t httpId, int64_t userData, int64_t offset, ByteSpan data) override;
  void OnHttpComplete(int32_t httpId, int64_t userData, int64_t downloaded, int32_t elapse) override;
  void OnHttpFailed(int32_t httpId, int64_t userData, const HttpFailure& failure) override;

  const std::string m_strKey;
  M3U8Listener* const m_pListener;
  std::string m_strUrl;
  ByteBuffer m_body;
  int32_t m_nSuccessCount = 0;
  int32_t m_nFailureCount = 0;
  uint64_t m_nStartTime = 0;
  HttpDownloader m_downloader;
};

}  // namespace zrp2p
