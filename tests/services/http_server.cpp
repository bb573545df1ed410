#include "services/http_server.h"

#include <algorithm>

#include "base/strings.h"
#include "http/http_util.h"

namespace services {
namespace {

constexpr size_t npos = std::string::npos;

std::optional<WebRequest> ReceiveRequest(Connection& connection) {
  std::optional<std::string_view> header;
  while (!(header = zrp2p::FindHeaderEnd(connection.Received()))) {
    if (!connection.Receive()) return std::nullopt;
  }
  WebRequest request{.text = std::string(*header), .peer = connection.Peer()};
  connection.Received().erase(0, request.text.size());

  const auto words = zrp2p::SplitString(request.text.substr(0, request.text.find('\r')), " ");
  if (words.size() != 3) return std::nullopt;
  const size_t mark = words[1].find('?');
  request.path = words[1].substr(0, mark);
  if (mark != npos) request.query = words[1].substr(mark + 1);
  request.range = zrp2p::GetHeaderValue(request.text, "Range:").value_or("");
  return request;
}

bool SendReply(Connection& connection, const WebReply& reply) {
  if (reply.pieceSize == 0) return connection.Send(AsBytes(reply.bytes));
  for (size_t sent = 0; sent < reply.bytes.size(); sent += reply.pieceSize) {
    const std::string_view piece = std::string_view(reply.bytes).substr(sent, reply.pieceSize);
    if (!connection.Pause(reply.pauseMs) || !connection.Send(AsBytes(piece))) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> WebRequest::Fields() const {
  std::map<std::string, std::string> fields;
  for (const std::string& field : zrp2p::SplitString(query, "&")) {
    const size_t equals = field.find('=');
    fields[field.substr(0, equals)] = equals == npos ? "" : field.substr(equals + 1);
  }
  return fields;
}

WebReply WebReply::Status(int status, std::string_view body, std::string_view headerLines) {
  std::string bytes = Format("HTTP/1.1 %d Answer\r\nContent-Length: %d\r\n", status, static_cast<int>(body.size()));
  bytes.append(headerLines).append("\r\n").append(body);
  return {std::move(bytes)};
}

WebReply WebReply::Content(const WebRequest& request, std::string_view body) {
  constexpr std::string_view kUnit = "bytes=";
  if (!request.range.starts_with(kUnit)) return Status(200, body);
  const int size = static_cast<int>(body.size());
  const int first = zrp2p::ToInt32(request.range.substr(kUnit.size()));
  const std::string end = request.range.substr(request.range.find('-') + 1);
  const int last = end.empty() ? size - 1 : std::min(zrp2p::ToInt32(end), size - 1);
  if (first < 0 || first > last) return Status(416);
  return Status(206, body.substr(first, last - first + 1),
                Format("Content-Range: bytes %d-%d/%d\r\n", first, last, size));
}

HttpServer::HttpServer(Endpoint address, Handler fallback)
    : m_fallback(std::move(fallback)),
      m_server(address, [this](Connection& connection) { ServeConnection(connection); }) {}

std::string HttpServer::Url(std::string_view path) const { return "http://" + ToString(Address()) + std::string(path); }

void HttpServer::Serve(const std::string& path, ByteSpan body) {
  const std::lock_guard lock(m_lock);
  m_mapBodies[path] = std::make_shared<const std::string>(AsText(body));
}

void HttpServer::Remove(const std::string& path) {
  const std::lock_guard lock(m_lock);
  m_mapBodies.erase(path);
  m_mapScripts.erase(path);
}

void HttpServer::Script(const std::string& path, std::vector<WebReply> replies) {
  const std::lock_guard lock(m_lock);
  std::ranges::move(replies, std::back_inserter(m_mapScripts[path]));
}

std::vector<WebRequest> HttpServer::Requests() const {
  const std::lock_guard lock(m_lock);
  return m_vRequests;
}

size_t HttpServer::RequestCount(std::string_view path) const {
  const std::lock_guard lock(m_lock);
  return std::ranges::count(m_vRequests, path, &WebRequest::path);
}

void HttpServer::ServeConnection(Connection& connection) {
  while (const auto request = ReceiveRequest(connection)) {
    const WebReply reply = ReplyTo(*request);
    while (m_bHeld) {
      if (!connection.Pause(1)) return;
    }
    if (!SendReply(connection, reply)) return;
    if (reply.then == WebReply::Then::Reset) connection.ResetOnClose();
    if (reply.then != WebReply::Then::KeepOpen) return;
  }
}

WebReply HttpServer::ReplyTo(const WebRequest& request) {
  std::shared_ptr<const std::string> body;
  {
    const std::lock_guard lock(m_lock);
    m_vRequests.push_back(request);
    if (auto script = m_mapScripts.find(request.path); script != m_mapScripts.end() && !script->second.empty()) {
      WebReply reply = std::move(script->second.front());
      script->second.pop_front();
      return reply;
    }
    if (const auto served = m_mapBodies.find(request.path); served != m_mapBodies.end()) body = served->second;
  }
  WebReply reply = body ? WebReply::Content(request, *body) : m_fallback ? m_fallback(request) : WebReply::Status(404);
  if (zrp2p::IsConnectionClose(request.text)) reply.then = WebReply::Then::Close;
  return reply;
}

}  // namespace services
