// Playlist and segment requests, and what follows when they fail. Retries go out at once while their budget lasts;
// after that the host is shown the error, and they come once per tick.
#include "base/log.h"
#include "base/random.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "engine/scheduler.h"

namespace zrp2p {
namespace {

// One that says more about this machine's network than about the server.
bool IsNetworkError(int32_t error) {
  return error == kHttpCreateLinkFailed || error == kHttpConnectFailed || error == kHttpSendFailed ||
         error == kHttpRecvFailed || error == kHttpLinkError;
}

bool IsSampled(int32_t oneIn) { return oneIn > 0 && publiclib::RandomBelow(static_cast<uint32_t>(oneIn)) == 0; }

}  // namespace

bool IScheduler::IsStatusError(int32_t error) { return IsRefusal(error) || error == kHttpBadStatus; }

bool IScheduler::IsRefusal(int32_t error) { return error == kHttpNotFound || error == kHttpForbidden; }

HttpTimeouts IScheduler::NetworkTimeouts() { return HttpTimeouts::FromSettings(!GlobalInfo::IsP2PAllowedByNetwork()); }

// Playlists

void IScheduler::OnSetUrl(const std::string& urls) {
  m_urls.Assign(urls);
  if (!m_bRunning || m_urls.IsEmpty()) return;
  // A task that is doing well keeps its segments' addresses until they fail.
  if (m_bPlaylistPending || m_nLastErrorCode != 0 || m_cache.GetTsCount() == 0 || IsLive()) {
    m_nM3u8FailedTimes = 0;
    RequestPlaylist(NetworkTimeouts());
  }
}

void IScheduler::SetM3u8Text(std::string_view text) {
  // The URL that the text belongs to may still be in the queue.
  m_timer.ProcessEvents();
  InstallPlaylist(text, m_urls.Current());
}

void IScheduler::RequestPlaylist(HttpTimeouts timeouts) {
  if (m_urls.Current().empty()) return;
  if (m_bPlaylistPending) AbandonPlaylistRequest();
  m_m3u8Getter.SetUrl(m_urls.Current());
  RefreshPlaylist(timeouts);
}

void IScheduler::RefreshPlaylist(HttpTimeouts timeouts) {
  ++m_nPlaylistRequestId;
  m_bPlaylistPending = true;
  m_bPlaylistRetryDue = false;
  // The getter reports every failure but this one; the first report counts.
  if (!m_m3u8Getter.SendM3U8Request(timeouts.connect, timeouts.recv)) OnM3u8Return(kHttpBadUrl, 0, {});
}

void IScheduler::RetryPlaylist() {
  if (m_bPlaylistRetryDue && !m_bPlaylistPending) RequestPlaylist(NetworkTimeouts());
}

void IScheduler::AbandonPlaylistRequest() {
  m_m3u8Getter.Close();
  m_bPlaylistPending = false;
}

void IScheduler::OnM3u8Return(int32_t error, int32_t httpCode, std::string_view text) {
  m_timer.PostEvent(&IScheduler::HandlePlaylist,
                    PlaylistResult{m_nPlaylistRequestId, error, httpCode, std::string(text)});
}

void IScheduler::HandlePlaylist(const PlaylistResult& result) {
  if (!m_bPlaylistPending || result.requestId != m_nPlaylistRequestId) return;
  m_bPlaylistPending = false;
  m_nLastHttpStatus = result.httpCode;
  const int32_t error = result.error == kHttpOk && IsUseless(result.text) ? kHttpBodyIncomplete : result.error;
  const bool failed = error != kHttpOk;
  if (failed) ++m_nM3u8FailedTimes;
  const M3U8State state = m_m3u8Getter.State();
  const HttpStep step{.serverType = ServerType::Playlist,
                      .tryTimes = m_nM3u8FailedTimes,
                      .url = state.url,
                      .server = state.http.server,
                      .errorCode = error,
                      .serverReturnCode = result.httpCode,
                      .serverErrorCode = state.http.serverErrorCode,
                      .elapse = state.http.elapse};
  // A live task keeps its link for the next refresh.
  if (failed || !IsLive()) {
    ReportStep(step);
    m_m3u8Getter.Close();
  }
  if (failed) {
    HandlePlaylistFailure(step);
    return;
  }
  m_nLastErrorCode = 0;
  m_nM3u8FailedTimes = 0;
  // Without a URL the task would stop fetching, and now with no error to show for it.
  m_urls.RestoreIfLast();
  InstallPlaylist(result.text, state.url);
  FastDownload();
}

// Such as a master playlist or a login page. Only a live stream may have no segment yet.
bool IScheduler::IsUseless(std::string_view answer) const {
  if (m_cache.HasPlaylist() || answer.find("#EXTINF:") != answer.npos) return false;
  return !IsLive() || answer.find("#EXTM3U") == answer.npos || answer.find("#EXT-X-STREAM-INF") != answer.npos;
}

void IScheduler::HandlePlaylistFailure(const HttpStep& step) {
  const int32_t error = step.errorCode;
  const int32_t failures = m_nM3u8FailedTimes;
  LOG_INFO("P2PKey: %s, update m3u8 failed, errCode: %d, httpCode: %d, SvrErrorCode:%d, times: %d", Key(), error,
           step.serverReturnCode, step.serverErrorCode, failures);
  if (IsNetworkError(error) && failures > GlobalConfig::M3u8MaxRetryTimes()) {
    LOG_INFO("P2PKey: %s, download m3u8 failed %d times, network error, set m_nLastErrorCode = %d", Key(), failures,
             error);
    m_nLastErrorCode = error;
    m_bPlaylistRetryDue = true;
    return;
  }
  const bool spent = failures >= int64_t{m_urls.Count()} * GlobalConfig::M3u8MaxRetryTimes();
  if (spent) {
    LOG_INFO("P2PKey: %s, download m3u8 failed %d times, set m_nLastErrorCode = %d", Key(), failures, error);
    m_nLastErrorCode = error;
  }

  if (IsRefusal(error)) {
    DeleteCurrentUrl();
    if (SwitchUrl(step, spent)) return;
    LOG_INFO("P2PKey: %s, 404/403 error, can not switch url, task abort", Key());
    m_nLastErrorCode = error;
  } else if (failures % GlobalConfig::M3u8FailedToSwitch() == 0) {
    if (SwitchUrl(step, spent)) return;
    LOG_INFO("P2PKey: %s, can not switch url", Key());
    m_nLastErrorCode = error;
  } else if (spent) {
    m_bPlaylistRetryDue = true;
  } else {
    RefreshPlaylist(HttpTimeouts::FromSettings(true));
  }
}

void IScheduler::InstallPlaylist(std::string_view text, std::string_view url) {
  const std::optional<HttpUrl> origin = ParseUrl(url);
  if (!origin) return;
  M3u8Context playlist;
  M3U8::ParseM3u8(text, playlist);
  M3U8Getter::BuildUrl(origin->host, origin->port, M3U8Getter::BasePath(url), playlist);
  m_strPlaylistSource = m_urls.Current();
  UpdateM3u8Context(playlist);
}

bool IScheduler::SwitchUrl(const HttpStep& cause, bool wait) {
  const std::string left = m_urls.Current();
  if (!m_urls.Advance()) {
    LOG_ERROR("keyid: %s, switch url failed, url list is empty !!!", Key());
    return false;
  }
  LOG_INFO("keyid: %s, switch url to %s", Key(), m_urls.Current().c_str());
  if (wait) {
    AbandonPlaylistRequest();
    m_bPlaylistRetryDue = true;
  } else {
    RequestPlaylist(IsStatusError(cause.errorCode) ? NetworkTimeouts() : HttpTimeouts::FromSettings(true));
  }
  ++m_nUrlSwitchCount;
  ReportStep({.serverType = ServerType::UrlSwitch,
              .tryTimes = m_nHttpFailedTimes,
              .url = left,
              .errorCode = cause.errorCode,
              .serverReturnCode = cause.serverReturnCode,
              .serverErrorCode = cause.serverErrorCode});
  return true;
}

void IScheduler::DeleteCurrentUrl() {
  LOG_INFO("keyid: %s, 404/403 error, delete url[%d]", Key(), m_urls.Index());
  if (m_urls.DeleteCurrent()) LOG_INFO("keyid: %s, delete url %s", Key(), m_urls.Current().c_str());
}

// Segments

bool IScheduler::MayRequestSegment() const {
  const bool switching = (m_bPlaylistPending || m_bPlaylistRetryDue) && m_strPlaylistSource != m_urls.Current();
  // A live stream has no time to wait, and no player that would use up the budget by asking again and again.
  return !m_bSegmentsWaitForTick && !(switching && m_nHttpFailedTimes > 0 && !IsLive());
}

bool IScheduler::IsSegmentBudgetSpent() const {
  const int64_t perUrl = int64_t{GlobalConfig::HttpFailedToSwitch()} * GlobalConfig::M3u8MaxRetryTimes();
  return m_nHttpFailedTimes > 0 && (m_urls.IsEmpty() || m_nHttpFailedTimes / m_urls.Count() >= perUrl);
}

bool IScheduler::DownloadWithHttp(SegmentFetcher& fetcher, const TsInfo& ts) {
  const ByteRange range = ts.httpRange;
  if (!DownloadWithHttp(fetcher, ts, range)) {
    LOG_ERROR("keyid: %s, http[%d] download ts(%d), range: %d-%d, failed !!!", Key(), fetcher.HttpId(), ts.sequenceId,
              range.start, range.end);
    return false;
  }
  LOG_DEBUG("keyid: %s, http[%d] download ts(%d), range: %d-%d ok", Key(), fetcher.HttpId(), ts.sequenceId, range.start,
            range.end);
  return true;
}

bool IScheduler::DownloadWithHttp(SegmentFetcher& fetcher, const TsInfo& ts, ByteRange range) {
  if (!m_bRunning) {
    LOG_INFO("keyid: %s, task is not running, return false", Key());
    return false;
  }
  if (IsSegmentBudgetSpent()) m_bSegmentsWaitForTick = true;
  const HttpTimeouts timeouts = m_nHttpFailedTimes != 0 ? HttpTimeouts::FromSettings(true) : NetworkTimeouts();
  const int32_t result = fetcher.Send({ts, range, m_strPlaylistSource}, timeouts);
  if (!IsHttpAccepted(result)) {
    LOG_ERROR("keyid: %s, http[%d] download ts(%d) failed, send request failed !!! rc = %d", Key(), fetcher.HttpId(),
              ts.sequenceId, result);
    return false;
  }
  if (result == kHttpOk) {
    LOG_DEBUG("keyid: %s, http[%d] download ts(%d) send request ok", Key(), fetcher.HttpId(), ts.sequenceId);
  } else {
    LOG_DEBUG("keyid: %s, http[%d] download ts(%d) is now connecting...", Key(), fetcher.HttpId(), ts.sequenceId);
  }
  m_planner.Withdraw({ts.sequenceId, range});
  return true;
}

bool IScheduler::TakeOverWithHttp(SegmentFetcher& fetcher, const TsInfo& ts, ByteRange range) {
  if (!DownloadWithHttp(fetcher, ts, range)) return false;
  m_planner.TakeOverRequests({ts.sequenceId, range});
  return true;
}

void IScheduler::OnHttpRedirect(const SegmentResult& result, const std::string& location) {
  if (!IsSampled(GlobalConfig::Ts302ReportDenominator())) return;
  HttpStep step = SegmentStep(result);
  step.tryTimes = result.http.redirectCount;
  step.redirectedUrl = location;
  step.serverReturnCode = kStatusFound;
  ReportStep(std::move(step));
}

bool IScheduler::OnHttpFileSize(int32_t, int32_t sequence, int64_t size) {
  const int32_t known = m_cache.GetTsFileSize(sequence);
  if (known == 0 || known == size) return true;
  LOG_ERROR("keyid: %s, ts(%d) file size has changed, old = %d, new = %" PRId64, Key(), sequence, known, size);
  return false;
}

void IScheduler::OnHttpFileSizeChanged(const SegmentResult& result, int64_t size) {
  m_cache.ClearTs(result.Sequence());
  m_cache.SetTsFileSize(result.Sequence(), size);
  // What is under way or planned for the segment belongs to the old file.
  for (SegmentFetcher* fetcher : {&m_master, &m_slave}) {
    if (fetcher->IsFetching(result.Sequence())) fetcher->CloseHttpDownloader();
  }
  m_planner.Withdraw({result.Sequence(), {}});
  // A server that names another size every time is failing.
  if (std::exchange(m_bSizeJustChanged, true)) {
    OnHttpFailed(result);
    return;
  }
  m_nLastHttpStatus = result.http.status;
  ReportSegmentStep(result);
  FastDownload();
}

void IScheduler::OnHttpComplete(const SegmentResult& result) {
  if (m_cache.IsTsComplete(result.Sequence())) {
    LOG_DEBUG("P2PKey: %s, taskID: %d, ts(%d) download Finish, ts count: %d", Key(), TaskID(), result.Sequence(),
              m_cache.GetTsCount());
  }
  if (IsSampled(GlobalConfig::RandomSampleInterval())) ReportSegmentStep(result);
  // A task that has lost its last URL fetches no more, and the host must keep seeing why.
  if (!m_urls.IsEmpty()) {
    m_nLastErrorCode = 0;
    m_nLastHttpStatus = result.http.status;
  }
  m_nHttpFailedTimes = 0;
  m_bSegmentsWaitForTick = false;
  m_bSizeJustChanged = false;
  UpdateRemainTime();
  FastDownload();
}

void IScheduler::OnHttpFailed(const SegmentResult& result) {
  const int32_t error = result.error;
  const int32_t failures = ++m_nHttpFailedTimes;
  LOG_ERROR("keyid: %s, http link(%d) download ts(%d) %d-%d failed, downloaded: %" PRId64
            ", errCode: %d, httpReturnCode: %d, elpase: %d ms, HttpFailedTimes: %d",
            Key(), result.httpId, result.Sequence(), result.request.range.start, result.request.range.end,
            result.downloaded, error, result.http.status, result.elapse, failures);
  m_nLastHttpStatus = result.http.status;
  ReportSegmentStep(result);

  if (IsSegmentBudgetSpent()) {
    LOG_INFO("P2PKey: %s, download ts failed %d times, set m_nLastErrorCode = %d", Key(), failures, error);
    m_nLastErrorCode = error;
    m_bSegmentsWaitForTick = true;
    if (IsNetworkError(error)) {
      LOG_INFO("P2PKey: %s, download ts failed %d times, network error, set m_nLastErrorCode = %d", Key(), failures,
               error);
      return;
    }
  }
  const bool timeToSwitch = failures % GlobalConfig::HttpFailedToSwitch() == 0;
  if (IsRefusal(error) || (timeToSwitch && GlobalConfig::HttpEnableSwitchTsUrl())) {
    LeaveUrl(result);
    return;
  }
  if (timeToSwitch) {
    LOG_INFO("P2PKey: %s, switch url is not allow, task abort", Key());
    m_nLastErrorCode = error;
  }
  FastDownload();
}

void IScheduler::LeaveUrl(const SegmentResult& result) {
  // The URL has been left already, by the other fetcher or by the host: the failure says nothing about the current one.
  if (result.request.playlistUrl != m_urls.Current()) {
    if (m_strPlaylistSource == m_urls.Current()) {
      FastDownload();
    } else if (!m_bPlaylistPending && !m_urls.IsEmpty()) {
      m_bPlaylistRetryDue = true;
      if (!m_bSegmentsWaitForTick) RetryPlaylist();
    }
    return;
  }
  const bool refused = IsRefusal(result.error);
  if (refused && !IsLive()) DeleteCurrentUrl();
  if (SwitchUrl(SegmentStep(result), m_bSegmentsWaitForTick)) return;
  if (refused) {
    LOG_INFO("P2PKey: %s, 404/403 error, can not switch url, task abort, set m_nLastErrorCode = %d", Key(),
             result.error);
  } else {
    LOG_INFO("P2PKey: %s, can not switch url, task abort", Key());
  }
  m_nLastErrorCode = result.error;
}

HttpStep IScheduler::SegmentStep(const SegmentResult& result) const {
  return {.serverType = ServerType::Segment,
          .tryTimes = m_nHttpFailedTimes,
          .url = result.request.ts.url,
          .server = result.http.server,
          .errorCode = result.error,
          .serverReturnCode = result.http.status,
          .serverErrorCode = result.http.serverErrorCode,
          .elapse = result.http.elapse};
}

void IScheduler::ReportSegmentStep(const SegmentResult& result) const {
  const auto ts = m_cache.GetTsInfo(result.Sequence());
  if (!ts) return;
  HttpStep step = SegmentStep(result);
  step.url = ts->url;  // after any redirect
  ReportStep(std::move(step));
}

}  // namespace zrp2p
