// The stand-ins that speak HTTP. All are thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "services/http_server.h"

namespace services {

// The configuration CGI. It begins with no settings.
class ConfigServer {
 public:
  explicit ConfigServer(Endpoint address = kAnyLoopbackPort) : m_http(address) { SetConfig("{}"); }

  // The JSON object that it hands out.
  void SetConfig(const std::string& json);
  // The value for the setting config_server_host.
  std::string Host() const { return ToString(m_http.Address()); }
  HttpServer& Http() { return m_http; }

  static constexpr char kPath[] = "/commdatav2";

 private:
  HttpServer m_http;
};

// The HTTP DNS service. A name that it does not know gets an empty answer.
class HttpDnsServer {
 public:
  explicit HttpDnsServer(Endpoint address = kAnyLoopbackPort);

  void SetHost(const std::string& name, const std::vector<uint32_t>& addresses, int lifeSeconds = 300);
  Endpoint Address() const { return m_http.Address(); }
  HttpServer& Http() { return m_http; }

  static constexpr char kPath[] = "/d";

 private:
  std::mutex m_lock;
  std::map<std::string, std::string> m_mapAnswers;
  HttpServer m_http;
};

// The statistics collector.
class Collector {
 public:
  using Report = std::map<std::string, std::string>;

  explicit Collector(Endpoint address = kAnyLoopbackPort) : m_http(address) { m_http.Serve(kPath, "ok"); }

  // The value for the setting pellix_vorn_cgi.
  std::string Url() const { return m_http.Url(kPath); }
  // In the order of arrival, with the values as they were sent.
  std::vector<Report> Reports() const;
  HttpServer& Http() { return m_http; }

  static constexpr char kPath[] = "/kvcollect";

 private:
  HttpServer m_http;
};

}  // namespace services
