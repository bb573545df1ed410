// A web server for tests: it serves given bodies as a CDN would, and misbehaves as a table of replies tells it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/tcp_server.h"

namespace services {

struct WebRequest {
  std::string text;   // as it arrived
  std::string path;   // without the query
  std::string query;  // without the '?'
  std::string range;  // the value of "Range:", empty without one
  Endpoint peer;

  // The query's fields, not decoded. A repeated key keeps its last value.
  std::map<std::string, std::string> Fields() const;
};

// The bytes that answer one request, and what becomes of the connection. The default is silence.
struct WebReply {
  enum class Then { KeepOpen, Close, Reset };

  std::string bytes;
  Then then = Then::KeepOpen;
  // Above 0, the bytes go out in pieces of this size with a pause before each.
  size_t pieceSize = 0;
  int32_t pauseMs = 1;

  // A well-formed answer. Each of the further header lines ends with CR LF.
  static WebReply Status(int status, std::string_view body = "", std::string_view headerLines = "");
  static WebReply Redirect(const std::string& location) { return Status(302, "", "Location: " + location + "\r\n"); }
  // The body, or the range of it that the request asks for.
  static WebReply Content(const WebRequest& request, std::string_view body);
};

// Thread-safe. For a path it gives the scripted replies first, then the served body, then the fallback's reply or 404.
class HttpServer {
 public:
  // Runs on the connections' threads.
  using Handler = std::function<WebReply(const WebRequest& request)>;

  explicit HttpServer(Endpoint address = kAnyLoopbackPort, Handler fallback = nullptr);

  Endpoint Address() const { return m_server.Address(); }
  // The path begins with '/'.
  std::string Url(std::string_view path) const;

  // With ranges and keep-alive. A later call replaces the body.
  void Serve(const std::string& path, ByteSpan body);
  void Serve(const std::string& path, std::string_view body) { Serve(path, AsBytes(body)); }
  void Remove(const std::string& path);
  // Each reply answers one request, in order.
  void Script(const std::string& path, std::vector<WebReply> replies);
  // While held, requests are taken and recorded, and their replies wait.
  void Hold(bool hold) { m_bHeld = hold; }

  std::vector<WebRequest> Requests() const;
  size_t RequestCount(std::string_view path) const;
  int ConnectionCount() const { return m_server.ConnectionCount(); }
  int OpenConnectionCount() const { return m_server.OpenConnectionCount(); }

 private:
  void ServeConnection(Connection& connection);
  WebReply ReplyTo(const WebRequest& request);

  const Handler m_fallback;
  std::atomic<bool> m_bHeld = false;
  mutable std::mutex m_lock;  // guards the three below
  std::map<std::string, std::shared_ptr<const std::string>> m_mapBodies;
  std::map<std::string, std::deque<WebReply>> m_mapScripts;
  std::vector<WebRequest> m_vRequests;
  TcpServer m_server;
};

}  // namespace services
