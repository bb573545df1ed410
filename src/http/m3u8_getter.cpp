#include "http/m3u8_getter.h"

#include <utility>

#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/deployment.h"
#include "config/global_info.h"
#include "store/cache/m3u8.h"

namespace zrp2p {
namespace {

using publiclib::TcpLayer;

constexpr int32_t kHttpId = 999;
constexpr size_t npos = std::string_view::npos;

std::string WithLeadingSlash(std::string_view path) { return (path.starts_with('/') ? "" : "/") + std::string(path); }

std::string SegmentPath(std::string_view uri, bool withCdnFields) {
  const size_t mark = uri.find('?');
  std::vector<std::string> fields;
  if (withCdnFields && (mark == npos || uri.find("cdncode=") == npos)) {
    fields.push_back("cdncode=" + UrlEncode(deployment::kCdnPartnerCode, false));
  }
  if (mark != npos) fields.push_back(UrlEncode(uri.substr(mark + 1), true));
  if (withCdnFields) fields.push_back("cost=low");

  std::string path = WithLeadingSlash(uri.substr(0, mark));
  for (size_t i = 0; i < fields.size(); ++i) path += (i == 0 ? "?" : "&") + fields[i];
  return path;
}

}  // namespace

bool M3U8Getter::BuildUrl(std::string_view host, uint16_t port, std::string_view basePath, M3u8Context& playlist) {
  if (host.empty() || port == 0) return false;
  std::string prefix = std::string(kHttpScheme).append(host);
  if (port != kHttpPort) prefix += ":" + std::to_string(port);
  if (!basePath.empty()) prefix += WithLeadingSlash(basePath);

  const bool withCdnFields = !GlobalInfo::UseCarrierCode();
  for (ExtInf& segment : playlist.lsExtInf) {
    if (segment.uri.empty()) continue;
    segment.url = segment.uri.starts_with(kHttpScheme) ? segment.uri : prefix + SegmentPath(segment.uri, withCdnFields);
  }
  return true;
}

std::string M3U8Getter::BasePath(std::string_view url) {
  url = url.substr(0, url.find('?'));
  const size_t first = url.find('/', kHttpScheme.size());
  return first == npos ? "" : std::string(url.substr(first, url.rfind('/') - first));
}

M3U8Getter::M3U8Getter(std::string key, M3U8Listener* listener)
    : m_strKey(std::move(key)), m_pListener(listener), m_downloader(kHttpId, this) {}

bool M3U8Getter::GetM3U8(std::string url, int32_t connectTimeout, int32_t recvTimeout) {
  const auto lock = TcpLayer::Lock();
  // Its answer would be resolved against the new URL.
  if (IsBusy()) Close();
  m_nSuccessCount = 0;
  SetUrl(std::move(url));
  return SendM3U8Request(connectTimeout, recvTimeout);
}

bool M3U8Getter::SendM3U8Request(int32_t connectTimeout, int32_t recvTimeout) {
  const auto lock = TcpLayer::Lock();
  if (!IsHttpAccepted(m_downloader.SendRequest(
          {.url = m_strUrl, .connectTimeout = connectTimeout, .recvTimeout = recvTimeout, .keepAlive = true}))) {
    return false;
  }
  m_nStartTime = GetTickCountMs();
  return true;
}

void M3U8Getter::SetUrl(std::string url) {
  const auto lock = TcpLayer::Lock();
  m_strUrl = std::move(url);
  m_nFailureCount = 0;
}

void M3U8Getter::Close() {
  const auto lock = TcpLayer::Lock();
  m_downloader.Close();
  m_body.Free();
}

M3U8State M3U8Getter::State() const {
  const auto lock = TcpLayer::Lock();
  return {.url = m_strUrl,
          .basePath = BasePath(m_strUrl),
          .successCount = m_nSuccessCount,
          .failureCount = m_nFailureCount,
          .bytesReceived = static_cast<int32_t>(m_body.Size()),
          .startTime = m_nStartTime,
          .http = m_downloader.State()};
}

void M3U8Getter::OnHttpRedirect(int32_t, int64_t, int32_t, const std::string& location) {
  LOG_INFO("p2pkey: %s, m3u8 url is redirected to %s", m_strKey.c_str(), location.c_str());
  SetUrl(location);
}

void M3U8Getter::OnHttpData(int32_t httpId, int64_t userData, int64_t, ByteSpan data) {
  if (m_body.Size() + data.size() <= kMaxPlaylistSize && m_body.Append(data)) return;
  const HttpFailure failure{.code = kHttpNoMemory, .status = m_downloader.State().status};
  Close();
  OnHttpFailed(httpId, userData, failure);
}

void M3U8Getter::OnHttpComplete(int32_t, int64_t, int64_t, int32_t) {
  ++m_nSuccessCount;
  const ByteBuffer body = std::exchange(m_body, {});
  if (m_pListener) m_pListener->OnM3u8Return(kHttpOk, kStatusOk, AsText(body.Data()));
}

void M3U8Getter::OnHttpFailed(int32_t, int64_t, const HttpFailure& failure) {
  LOG_INFO("p2pkey: %s, get m3u8 failed !!! errCode: %d", m_strKey.c_str(), failure.code);
  ++m_nFailureCount;
  m_body.Free();
  if (m_pListener) m_pListener->OnM3u8Return(failure.code, failure.status, {});
}

}  // namespace zrp2p
