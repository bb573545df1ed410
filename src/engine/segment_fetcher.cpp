#include "engine/segment_fetcher.h"

#include <algorithm>

#include "config/global_config.h"

namespace zrp2p {

HttpTimeouts HttpTimeouts::FromSettings(bool doubled) {
  const auto scaled = [doubled](int32_t ms) { return doubled ? 2 * std::clamp(ms, 0, INT32_MAX / 2) : ms; };
  return {scaled(GlobalConfig::HttpConnectTimeout()), scaled(GlobalConfig::HttpRecvTimeout())};
}

SegmentFetcher::SegmentFetcher(int32_t httpId, CacheManager& cache, publiclib::TimerBase& timer,
                               SegmentListener& listener)
    : m_cache(cache), m_timer(timer), m_listener(listener), m_downloader(httpId, this) {}

int32_t SegmentFetcher::Send(SegmentRequest request, HttpTimeouts timeouts) {
  ++m_nRequestId;
  m_request = std::move(request);
  MarkRange();
  const int32_t result = m_downloader.SendRequest({.url = m_request->ts.url,
                                                   .userData = m_request->ts.sequenceId,
                                                   .range = {m_request->range.start, m_request->range.end},
                                                   .connectTimeout = timeouts.connect,
                                                   .recvTimeout = timeouts.recv,
                                                   .keepAlive = GlobalConfig::HttpKeepAlive()});
  // The downloader reports some refusals itself and others not; the first report counts.
  if (!IsHttpAccepted(result)) OnHttpFailed(HttpId(), m_request->ts.sequenceId, {.code = result});
  return result;
}

void SegmentFetcher::CloseHttpDownloader() {
  m_downloader.Close();
  EndRequest();
}

void SegmentFetcher::MarkRange() {
  if (m_request) m_cache.SetPieceState(m_request->ts.sequenceId, m_request->range, PieceState::HttpRequested);
}

void SegmentFetcher::OnHttpRedirect(int32_t, int64_t sequence, int32_t, const std::string& location) {
  m_cache.SetTsUrl(static_cast<int32_t>(sequence), location);
  Post(kHttpRedirected, 0, 0, [this, location](SegmentResult& result) { m_listener.OnHttpRedirect(result, location); });
}

void SegmentFetcher::OnHttpFileSize(int32_t httpId, int64_t sequence, int64_t size) {
  if (size < 1 || size > kMaxTsSize) {
    OnHttpFailed(httpId, sequence, {.code = size < 1 ? kHttpBodyIncomplete : kHttpNoMemory});
  } else if (m_listener.OnHttpFileSize(httpId, static_cast<int32_t>(sequence), size)) {
    m_cache.SetTsFileSize(static_cast<int32_t>(sequence), size);
    return;
  } else {
    Post(kHttpFileSizeChanged, 0, 0, [this, size](SegmentResult& result) {
      EndRequest();
      m_listener.OnHttpFileSizeChanged(result, size);
    });
  }
  // At once: the bytes that follow are of another file than those in the cache.
  m_downloader.Close();
}

void SegmentFetcher::OnHttpData(int32_t, int64_t sequence, int64_t offset, ByteSpan data) {
  m_cache.WriteData(static_cast<int32_t>(sequence), offset, data, false);
}

void SegmentFetcher::OnHttpComplete(int32_t, int64_t, int64_t downloaded, int32_t elapse) {
  Post(kHttpOk, downloaded, elapse, [this](SegmentResult& result) { Finish(result); });
}

void SegmentFetcher::OnHttpFailed(int32_t, int64_t, const HttpFailure& failure) {
  Post(failure.code, failure.downloaded, failure.elapse, [this](SegmentResult& result) { Finish(result); });
}

void SegmentFetcher::Post(int32_t error, int64_t downloaded, int32_t elapse,
                          std::function<void(SegmentResult&)> handler) {
  SegmentResult result{HttpId(), {}, error, downloaded, elapse, m_downloader.State()};
  m_timer.PushEvent([this, id = m_nRequestId, result = std::move(result), handler = std::move(handler)]() mutable {
    if (!m_request || id != m_nRequestId) return;
    result.request = *m_request;
    handler(result);
  });
}

void SegmentFetcher::Finish(SegmentResult& result) {
  EndRequest();
  if (result.error == kHttpOk && IsFruitless(result.request)) result.error = kHttpBodyIncomplete;
  if (result.error != kHttpOk || !GlobalConfig::HttpKeepAlive() || !result.http.serverKeepAlive) m_downloader.Close();
  if (result.error == kHttpOk) {
    m_listener.OnHttpComplete(result);
  } else {
    m_listener.OnHttpFailed(result);
  }
}

void SegmentFetcher::EndRequest() {
  if (m_request) m_cache.SetPieceState(m_request->ts.sequenceId, m_request->range, PieceState::Empty);
  m_request.reset();
}

// Asking again after such an answer would bring the same, as fast as the server can send it.
bool SegmentFetcher::IsFruitless(const SegmentRequest& request) const {
  const auto ts = m_cache.GetTsInfo(request.ts.sequenceId);
  const ByteRange missing = request.ts.httpRange;
  const bool wasAskedFor =
      request.range.start <= missing.start && (request.range.end < 0 || missing.start <= request.range.end);
  return ts && !ts->isComplete && ts->httpRange == missing && wasAskedFor;
}

}  // namespace zrp2p
