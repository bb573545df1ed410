#include "services/cgi_servers.h"

#include "base/strings.h"

namespace services {

void ConfigServer::SetConfig(const std::string& json) {
  m_http.Serve(kPath, R"(VBOutputJson={"ret":0,"config":)" + json + "}");
}

HttpDnsServer::HttpDnsServer(Endpoint address)
    : m_http(address, [this](const WebRequest& request) {
        const std::lock_guard lock(m_lock);
        return WebReply::Status(200, m_mapAnswers[request.Fields()["dn"]]);
      }) {}

void HttpDnsServer::SetHost(const std::string& name, const std::vector<uint32_t>& addresses, int lifeSeconds) {
  std::string answer;
  for (const uint32_t ip : addresses) answer += (answer.empty() ? "" : ";") + zrp2p::IpToString(ip);
  const std::lock_guard lock(m_lock);
  m_mapAnswers[name] = answer + "," + std::to_string(lifeSeconds);
}

std::vector<Collector::Report> Collector::Reports() const {
  std::vector<Report> reports;
  for (const WebRequest& request : m_http.Requests()) reports.push_back(request.Fields());
  return reports;
}

}  // namespace services
