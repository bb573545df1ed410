// One HTTP connection of a scheduler, with the byte range that it is fetching. The bytes go into the cache on the TCP
// thread; how the request ended is told on the timer thread. Until then the fetcher stays busy, so one request's end is
// never taken for the next one's. Its owner holds the timer lock.
//
// The range's pieces are marked as requested for exactly as long as the request lasts.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/timer.h"
#include "engine/speed_meter.h"
#include "http/http_downloader.h"
#include "store/cache/cache_manager.h"

namespace zrp2p {

struct HttpTimeouts {
  int32_t connect = 0;  // ms
  int32_t recv = 0;

  static HttpTimeouts FromSettings(bool doubled);
};

struct SegmentRequest {
  TsInfo ts;
  ByteRange range;
  std::string playlistUrl;  // of the playlist that named the segment
};

struct SegmentResult {
  int32_t httpId = 0;
  SegmentRequest request;
  int32_t error = kHttpOk;
  int64_t downloaded = 0;
  int32_t elapse = 0;  // ms
  HttpState http;

  int32_t Sequence() const { return request.ts.sequenceId; }
  // Bytes per second. An answer that came within one step of the clock was fast, not slow.
  int32_t Speed() const { return BytesPerSecond(downloaded, std::max(elapse, 1)); }
};

class SegmentListener {
 public:
  // On the TCP thread. False keeps the cache's size, ends the request and leads to OnHttpFileSizeChanged.
  virtual bool OnHttpFileSize(int32_t httpId, int32_t sequence, int64_t size) = 0;

  // These run on the timer thread. The fetcher is idle again, except after a redirect.
  virtual void OnHttpRedirect(const SegmentResult& result, const std::string& location) = 0;
  virtual void OnHttpFileSizeChanged(const SegmentResult& result, int64_t size) = 0;
  virtual void OnHttpComplete(const SegmentResult& result) = 0;
  // Also for an answer that brought nothing of use, and for a request that could not be sent.
  virtual void OnHttpFailed(const SegmentResult& result) = 0;

 protected:
  ~SegmentListener() = default;
};

class SegmentFetcher final : private HttpListener {
 public:
  // The fetcher posts to the timer, and the two go together.
  SegmentFetcher(int32_t httpId, CacheManager& cache, publiclib::TimerBase& timer, SegmentListener& listener);

  // For an idle fetcher. The downloader's result; whatever it is, the listener hears how the request ended.
  int32_t Send(SegmentRequest request, HttpTimeouts timeouts);
  // Drops the link and gives the unfinished range back. The listener hears no more of the request.
  void CloseHttpDownloader();
  // Marks the range again, for a segment that has learnt its size since the request began.
  void MarkRange();
  void SetMaxRecvSpeed(int32_t bytesPerSecond) { m_downloader.SetMaxRecvSpeed(bytesPerSecond); }

  int32_t HttpId() const { return m_downloader.HttpId(); }
  bool IsBusy() const { return m_request.has_value(); }
  bool IsFetching(int32_t sequence) const { return m_request && m_request->ts.sequenceId == sequence; }

 private:
  // Called under the TCP layer lock.
  void OnHttpRedirect(int32_t httpId, int64_t sequence, int32_t count, const std::string& location) override;
  void OnHttpFileSize(int32_t httpId, int64_t sequence, int64_t size) override;
  void OnHttpData(int32_t httpId, int64_t sequence, int64_t offset, ByteSpan data) override;
  void OnHttpComplete(int32_t httpId, int64_t sequence, int64_t downloaded, int32_t elapse) override;
  void OnHttpFailed(int32_t httpId, int64_t sequence, const HttpFailure& failure) override;

  // Runs the handler on the timer thread with the downloader's present state, unless the request is over by then.
  void Post(int32_t error, int64_t downloaded, int32_t elapse, std::function<void(SegmentResult&)> handler);
  void Finish(SegmentResult& result);
  void EndRequest();
  bool IsFruitless(const SegmentRequest& request) const;

  CacheManager& m_cache;
  publiclib::TimerBase& m_timer;
  SegmentListener& m_listener;
  std::optional<SegmentRequest> m_request;
  uint32_t m_nRequestId = 0;  // changes only while the downloader is idle
  HttpDownloader m_downloader;
};

}  // namespace zrp2p
