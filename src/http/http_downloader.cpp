#include "http/http_downloader.h"

#include <algorithm>

#include "base/byte_buffer.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "http/http_answer_parser.h"

namespace zrp2p {

using publiclib::TcpLayer;
using publiclib::TcpState;

// The listener may close or destroy the downloader from inside any call. Whoever calls it therefore holds the answer,
// and touches the downloader afterwards only while `over` is false.
struct HttpDownloader::Answer {
  HttpAnswerParser parser;
  ByteBuffer pending;               // less than a kilobyte, or a chunked body so far
  int64_t offset = 0;               // of the body in the resource
  bool lengthTellsSize = false;     // the body runs to the end of the resource, whose size the header left out
  std::optional<int64_t> partSize;  // of a 206's body, as its "Content-Range:" tells
  bool over = false;
};

namespace {

constexpr size_t kDeliveryUnit = 1024;
constexpr int32_t kRedirectConnectTimeout = 3000;

int32_t StatusFailure(int32_t status) {
  return status == kStatusForbidden ? kHttpForbidden : status == kStatusNotFound ? kHttpNotFound : kHttpBadStatus;
}

// The size of a 206's body: its "Content-Range:" starts where the request does, and ends neither before that nor past
// the asked end or the resource's last byte. Nothing when it says otherwise. A short part of a range is the listener's
// to judge; a request without one wants the whole resource, which is checked apart. A part that leaves out the
// resource's size ("*") answers only a range with both ends: a request without an end wants the rest of the resource,
// and such a part cannot show that it reaches the resource's end.
std::optional<int64_t> PartSize(std::string_view header, HttpRange asked) {
  const int64_t first = std::max<int64_t>(asked.begin, 0);
  const auto last = GetContentRangeEnd(header);
  const int64_t total = GetContentRangeTotal(header);
  const bool bounded = asked.begin >= 0 && asked.end >= 0;
  if (GetContentRangeStart(header) != first || !last || *last < first || *last == INT64_MAX) return std::nullopt;
  const bool pastTheAskedEnd = bounded && *last > asked.end;
  if (pastTheAskedEnd || (total > 0 && *last >= total) || (total == 0 && !bounded)) return std::nullopt;
  return *last - first + 1;
}

}  // namespace

HttpDownloader::HttpDownloader(int32_t httpId, HttpListener* listener)
    : m_nHttpId(httpId),
      m_pListener(listener),
      m_link(this, {&HttpDownloader::OnConnect, &HttpDownloader::OnDataRecv, &HttpDownloader::OnError,
                    &HttpDownloader::OnClose}),
      m_dns(&TcpLayer::Lock, [this](const DnsAnswer& answer) { OnDnsReturn(answer); }) {}

int32_t HttpDownloader::SendRequest(const HttpRequest& request) {
  const auto lock = TcpLayer::Lock();
  if (m_state.busy) {
    LOG_INFO("http[%d] is busy now", m_nHttpId);
    return kHttpBusy;
  }
  auto url = ParseUrl(request.url);
  if (!url) {
    LOG_INFO("http[%d] parse url failed !!! strUrl = %s", m_nHttpId, request.url.c_str());
    return kHttpBadUrl;
  }
  const bool reuse = CanReuseLink(*url);
  m_state = {.busy = true,
             .userData = request.userData,
             .range = request.range,
             .url = request.url,
             .server = m_state.server,
             .elapse = m_state.elapse};
  SetTarget(std::move(*url));
  m_nConnectTimeout = request.connectTimeout;
  m_nRecvTimeout = request.recvTimeout;
  m_bKeepAlive = request.keepAlive;

  if (reuse) {
    LOG_INFO("http[%d] use the same link(%s:%u) to send request", m_nHttpId, m_state.host.c_str(), m_state.server.port);
    return SendRequestOnConnected() ? kHttpOk : kHttpSendFailed;
  }
  const int32_t result = ConnectServer(m_nConnectTimeout);
  LOG_INFO("http[%d] connect server %s:%u return, ret = %d", m_nHttpId, m_state.host.c_str(), m_state.server.port,
           result);
  if (result == kHttpOk) return kHttpConnecting;
  LOG_INFO("http[%d] connect failed, ret = %d", m_nHttpId, result);
  ReportFailure(result);
  return result;
}

void HttpDownloader::Close() {
  const auto lock = TcpLayer::Lock();
  LOG_INFO("http[%d] close", m_nHttpId);
  DropLink();
  m_state = {.userData = m_state.userData,
             .url = std::move(m_state.url),
             .host = std::move(m_state.host),
             .server = m_state.server,
             .elapse = {.totalRecvElapse = m_state.elapse.totalRecvElapse}};
}

void HttpDownloader::SetMaxRecvSpeed(int32_t bytesPerSecond) {
  const auto lock = TcpLayer::Lock();
  m_nMaxRecvSpeed = bytesPerSecond;
}

bool HttpDownloader::IsBusy() const {
  const auto lock = TcpLayer::Lock();
  return m_state.busy;
}

HttpState HttpDownloader::State() const {
  const auto lock = TcpLayer::Lock();
  return m_state;
}

// Asked before the new request replaces the last one. A link whose request or answer said "close" is closing, even
// while it still looks open.
bool HttpDownloader::CanReuseLink(const HttpUrl& url) const {
  const TcpState state = m_link.GetState();
  return (state == TcpState::Connected || state == TcpState::Receiving || state == TcpState::AllReceived) &&
         m_bKeepAlive && m_state.serverKeepAlive && url.host == m_state.host && url.port == m_state.server.port;
}

void HttpDownloader::SetTarget(HttpUrl url) {
  m_state.host = std::move(url.host);
  m_state.server.port = url.port;
  m_strPath = EncodeRequestTarget(url.path);
}

int32_t HttpDownloader::ConnectServer(int32_t timeoutMs) {
  LOG_INFO("http[%d] try to connect server %s:%u", m_nHttpId, m_state.host.c_str(), m_state.server.port);
  m_nStepStartTime = GetTickCountMs();
  m_state.server.ip = 0;
  if (!m_link.Create()) {
    LOG_INFO("http[%d] create tcplink failed !!!", m_nHttpId);
    return kHttpCreateLinkFailed;
  }
  if (const auto ip = m_dns.Resolve(m_state.host)) {
    m_state.elapse.dnsElapse = 0;
    return ConnectAddress(*ip, timeoutMs);
  }
  LOG_INFO("http[%d] create dns request ok, host = %s, m_nDnsRequestID = %d", m_nHttpId, m_state.host.c_str(),
           m_dns.RequestId());
  return kHttpOk;
}

int32_t HttpDownloader::ConnectAddress(uint32_t ip, int32_t timeoutMs) {
  m_state.server.ip = ip;
  m_nStepStartTime = GetTickCountMs();
  if (m_link.Connect(m_state.server, timeoutMs) != publiclib::kTcpOk) {
    LOG_INFO("http[%d] try to connect %s:%u failed !!!", m_nHttpId, IpToString(ip).c_str(), m_state.server.port);
    return kHttpConnectFailed;
  }
  LOG_INFO("http[%d] try to connect %s:%u ok", m_nHttpId, IpToString(ip).c_str(), m_state.server.port);
  return kHttpOk;
}

// Reports its own failure.
bool HttpDownloader::SendRequestOnConnected() {
  m_state.status = 0;
  m_pAnswer = std::make_shared<Answer>();
  ExpectData(m_nRecvTimeout);
  m_nStepStartTime = GetTickCountMs();
  const std::string text = RequestText();
  if (const int32_t sent = m_link.Send(AsBytes(text)); sent != std::ssize(text)) {
    LOG_INFO("http[%d] send http request failed !!! rc = %d", m_nHttpId, sent);
    LOG_INFO("http[%d] send request failed !!!", m_nHttpId);
    ReportFailure(kHttpSendFailed);
    return false;
  }
  m_link.SetMaxRecvSpeed(m_nMaxRecvSpeed);
  LOG_INFO("http[%d] send http request ok, host = %s, port = %u, strTarget = %s, range: %" PRId64 "-%" PRId64
           ", MaxSpeed: %dKB",
           m_nHttpId, m_state.host.c_str(), m_state.server.port, m_strPath.c_str(), m_state.range.begin,
           m_state.range.end, m_nMaxRecvSpeed >> 10);
  return true;
}

std::string HttpDownloader::RequestText() const {
  std::string text =
      "GET " + m_strPath + " HTTP/1.1\r\nHost: " + m_state.host + "\r\nUser-Agent: " + kVersion + "\r\nAccept: */*\r\n";
  if (const auto [begin, end] = m_state.range; begin >= 0) {
    text += "Range: bytes=" + std::to_string(begin) + "-" + (end >= 0 ? std::to_string(end) : "") + "\r\n";
  }
  return text + (m_bKeepAlive ? "Connection: Keep-Alive\r\n\r\n" : "Connection: close\r\n\r\n");
}

// The parser, not the link, knows where the answer ends.
void HttpDownloader::ExpectData(int32_t timeoutMs) {
  m_link.SetRemainBytes(TcpLayer::kUnknownRemainBytes);
  m_link.SetRecvTimeout(timeoutMs);
}

void HttpDownloader::OnDnsReturn(const DnsAnswer& answer) {
  m_state.elapse.dnsElapse = answer.elapse;
  LOG_INFO("http[%d] dns return, requestID = %d, errCode = %d, ip = %s, elpase = %d ms", m_nHttpId, answer.requestId,
           answer.error, IpToString(answer.ip).c_str(), answer.elapse);
  if (answer.error != 0) {
    LOG_INFO("http[%d] dns failed !!! elapse: %d ms", m_nHttpId, answer.elapse);
    return ReportFailure(kHttpDnsFailed);
  }
  if (const int32_t result = ConnectAddress(answer.ip, m_nConnectTimeout)) ReportFailure(result);
}

void HttpDownloader::OnConnect(int32_t result) {
  m_state.elapse.connectElapse = ElapsedMs(m_nStepStartTime);
  if (result != publiclib::kTcpOk) {
    LOG_INFO("http[%d] connect %s(%s):%u timeout !!!", m_nHttpId, m_state.host.c_str(),
             IpToString(m_state.server.ip).c_str(), m_state.server.port);
    return ReportFailure(kHttpConnectTimeout);
  }
  LOG_INFO("http[%d] connect %s(%s):%u ok, elapse %d ms, now send http request", m_nHttpId, m_state.host.c_str(),
           IpToString(m_state.server.ip).c_str(), m_state.server.port, m_state.elapse.connectElapse);
  SendRequestOnConnected();
}

void HttpDownloader::OnDataRecv(int32_t result, ByteSpan data) {
  // What arrives on an idle link would be taken for the next answer.
  if (!m_pAnswer) return DropLink();
  if (result != publiclib::kTcpOk) {
    LOG_INFO("http[%d] recv timeout !!!", m_nHttpId);
    return ReportFailure(kHttpRecvTimeout);
  }
  ExpectData(2 * std::clamp(m_nRecvTimeout, 0, INT32_MAX / 2));
  const std::shared_ptr<Answer> answer = m_pAnswer;
  // After an exception the rest of the block is lost, and what follows would land at the wrong offset.
  if (!publiclib::RunGuarded("an HTTP answer", [&] { HandleRecvData(*answer, data); }) && !answer->over) {
    ReportFailure(kHttpNoMemory);
  }
}

void HttpDownloader::OnError(int32_t code) {
  LOG_INFO("http[%d] error, nErrCode: %d, content-length: %" PRId64 ", downloaded: %" PRId64, m_nHttpId, code,
           m_state.contentLength, m_state.downloaded);
  m_state.busy ? ReportFailure(kHttpLinkError) : DropLink();
}

void HttpDownloader::OnClose() {
  LOG_INFO("http[%d] is close, bClosedByServer: true, content-length: %" PRId64 ", downloaded: %" PRId64, m_nHttpId,
           m_state.contentLength, m_state.downloaded);
  m_state.busy ? ReportFailure(kHttpBodyIncomplete) : DropLink();
}

void HttpDownloader::HandleRecvData(Answer& answer, ByteSpan data) {
  using Event = HttpAnswerParser::Event;
  while (!answer.over) {
    switch (answer.parser.Next(data)) {
      case Event::NeedMore: return;
      case Event::Header: HandleHeaderData(answer); break;
      case Event::Data: HandleBodyData(answer, answer.parser.Data()); break;
      case Event::End: return HandleBodyEnd(answer, answer.parser.IsWhollyConsumed() && data.empty());
      case Event::BadHeader:
        LOG_INFO("http[%d] header is too long !!!", m_nHttpId);
        return ReportFailure(kHttpBadHeader);
      case Event::BadChunk:
        LOG_INFO("http[%d] malformed chunk !!!", m_nHttpId);
        return ReportFailure(kHttpBodyIncomplete);
    }
  }
}

void HttpDownloader::HandleHeaderData(Answer& answer) {
  const std::string_view header = answer.parser.Header();
  LOG_INFO("http[%d] header: %s", m_nHttpId, std::string(header).c_str());
  const auto status = GetStatusCode(header);
  if (!status) {
    LOG_INFO("http[%d] get return code failed !!!", m_nHttpId);
    return ReportFailure(kHttpBadHeader);
  }
  m_state.status = *status;
  m_state.elapse.firstRecvElapse = ElapsedMs(m_nStepStartTime);
  if (IsSuccessStatus(*status)) return OnHttpReturnOK(answer);
  if (IsRedirectStatus(*status)) return OnHttpRedirect(answer);
  m_state.serverErrorCode = GetServerErrorCode(header);
  ReportFailure(StatusFailure(*status));
}

void HttpDownloader::OnHttpReturnOK(Answer& answer) {
  const std::string_view header = answer.parser.Header();
  const bool partial = m_state.status == kStatusPartialContent;
  const auto start = GetContentRangeStart(header);
  const int64_t total = GetContentRangeTotal(header);
  const int64_t length = answer.parser.ContentLength();
  answer.offset = partial ? std::max<int64_t>(m_state.range.begin, 0) : 0;
  if (partial) answer.partSize = PartSize(header, m_state.range);
  const bool misplaced =
      partial ? !answer.partSize || (!answer.parser.IsChunked() && length != *answer.partSize) : start.value_or(0) != 0;
  const bool cutShort = m_state.range.begin < 0 && length > 0 && length < total;
  if (misplaced || cutShort || length > INT64_MAX - answer.offset) {
    LOG_INFO("http[%d] the answer is for another range !!!", m_nHttpId);
    return ReportFailure(kHttpBadStatus);
  }

  m_state.serverKeepAlive = !IsConnectionClose(header);
  m_state.contentLength = length;
  answer.lengthTellsSize = total == 0 && !partial;
  if (answer.parser.IsChunked()) {
    LOG_INFO("http[%d] is chunked transfer encoding", m_nHttpId);
  } else if (length == 0) {
    LOG_INFO("http[%d] get content-length failed !!!", m_nHttpId);
  }
  if (total > 0) {
    LOG_INFO("http[%d] get file size ok, filesize: %" PRId64, m_nHttpId, total);
    m_pListener->OnHttpFileSize(m_nHttpId, m_state.userData, total);
  } else if (answer.lengthTellsSize && length > 0) {
    m_pListener->OnHttpFileSize(m_nHttpId, m_state.userData, answer.offset + length);
  }
}

void HttpDownloader::OnHttpRedirect(const Answer& answer) {
  if (++m_state.redirectCount >= GlobalConfig::HttpMaxRedirectTimes()) {
    LOG_INFO("http[%d] redirect %d times !!!", m_nHttpId, m_state.redirectCount);
    return ReportFailure(kHttpTooManyRedirects);
  }
  const auto location = GetLocation(answer.parser.Header());
  if (!location) {
    LOG_INFO("http[%d] get location failed", m_nHttpId);
    return ReportFailure(kHttpBadLocation);
  }
  if (*location == m_state.url) {
    LOG_INFO("http[%d] location is same !!!", m_nHttpId);
    return ReportFailure(kHttpSameLocation);
  }
  auto url = ParseUrl(*location);
  if (!url) {
    LOG_INFO("http[%d] parse url failed", m_nHttpId);
    return ReportFailure(kHttpBadLocation);
  }
  m_state.url = *location;
  SetTarget(std::move(*url));
  m_pListener->OnHttpRedirect(m_nHttpId, m_state.userData, m_state.redirectCount, *location);
  if (!answer.over) FollowRedirect();
}

void HttpDownloader::FollowRedirect() {
  DropLink();
  const int32_t result = ConnectServer(kRedirectConnectTimeout);
  const char* host = m_state.host.c_str();
  const uint16_t port = m_state.server.port;
  LOG_INFO("http[%d] connect server %s:%u return, rc = %d", m_nHttpId, host, port, result);
  if (result == kHttpOk) return LOG_INFO("http[%d] try to connect server %s:%u ok", m_nHttpId, host, port);
  LOG_INFO("http[%d] try to connect server %s:%u failed, rc = %d", m_nHttpId, host, port, result);
  ReportFailure(result);
}

// Whole kilobytes go to the listener straight from the socket's buffer. Only the bytes that straddle two blocks are
// copied.
void HttpDownloader::HandleBodyData(Answer& answer, ByteSpan data) {
  ByteBuffer& pending = answer.pending;
  if (answer.parser.IsChunked()) return Keep(answer, data);

  const bool isLast = m_state.downloaded + std::ssize(pending.Data()) + std::ssize(data) >= m_state.contentLength;
  if (pending.Size() > 0) {
    const size_t count = std::min(kDeliveryUnit - pending.Size(), data.size());
    Keep(answer, data.first(count));
    data = data.subspan(count);
    if (pending.Size() < kDeliveryUnit && !isLast) return;
    Deliver(answer, pending.Data());
    pending.Clear();
  }
  const size_t whole = isLast ? data.size() : data.size() - data.size() % kDeliveryUnit;
  Deliver(answer, data.first(whole));
  Keep(answer, data.subspan(whole));
}

void HttpDownloader::HandleBodyEnd(Answer& answer, bool linkIsClean) {
  const int32_t elapse = m_state.elapse.totalRecvElapse = ElapsedMs(m_nStepStartTime);
  if (answer.parser.IsChunked()) {
    const ByteSpan body = answer.pending.Data();
    if (answer.partSize && *answer.partSize != std::ssize(body)) {
      LOG_INFO("http[%d] the answer is for another range !!!", m_nHttpId);
      return ReportFailure(kHttpBadStatus);
    }
    if (answer.lengthTellsSize) {
      m_pListener->OnHttpFileSize(m_nHttpId, m_state.userData, answer.offset + std::ssize(body));
    }
    Deliver(answer, body);
    if (answer.over) return;
  }
  LOG_INFO("http[%d] download complete, content-length: %" PRId64 ", elapse: %d ms, keep-alive: %s", m_nHttpId,
           m_state.contentLength, elapse, BoolText(m_state.serverKeepAlive));
  // All of this comes first, because the listener may send its next request.
  linkIsClean ? EndAnswer() : DropLink();
  m_link.SetRemainBytes(0);
  m_state.busy = false;
  m_pListener->OnHttpComplete(m_nHttpId, m_state.userData, m_state.downloaded, elapse);
}

void HttpDownloader::Keep(Answer& answer, ByteSpan data) {
  if (answer.over || data.empty()) return;
  if (answer.pending.Size() + data.size() > kMaxChunkedBodySize || !answer.pending.Append(data)) {
    LOG_INFO("http[%d] download failed !!! alloc memory failed !!!", m_nHttpId);
    ReportFailure(kHttpNoMemory);
  }
}

void HttpDownloader::Deliver(const Answer& answer, ByteSpan data) {
  if (answer.over || data.empty()) return;
  const int64_t offset = answer.offset + m_state.downloaded;
  m_state.downloaded += std::ssize(data);
  m_pListener->OnHttpData(m_nHttpId, m_state.userData, offset, data);
}

// The link goes too: the rest of a failed answer would be taken for the next one.
void HttpDownloader::ReportFailure(int32_t code) {
  DropLink();
  m_state.busy = false;
  m_state.failureCode = code;
  m_pListener->OnHttpFailed(m_nHttpId, m_state.userData,
                            {code, m_state.range, m_state.downloaded, m_state.status, ElapsedMs(m_nStepStartTime)});
}

void HttpDownloader::EndAnswer() {
  if (m_pAnswer) m_pAnswer->over = true;
  m_pAnswer.reset();
}

void HttpDownloader::DropLink() {
  EndAnswer();
  m_dns.Cancel();
  m_link.Destroy();
}

}  // namespace zrp2p
