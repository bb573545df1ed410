#include "services/stand_ins.h"

#include <vector>

#include "base/strings.h"

namespace services {

StandIns::StandIns(uint32_t ip, std::optional<Endpoint> stunServer, std::string_view moreSettings)
    : configServer({ip, 0}),
      collector({ip, 0}),
      torrentServer({ip, 0}),
      tracker(Tracker::Kind::OnDemand, {ip, 0}),
      liveTracker(Tracker::Kind::Live, {ip, 0}),
      punchServer({ip, 0}),
      uploadTestServer({ip, 0}) {
  const std::vector<std::string> parts = {
      Format(R"("config_server_host":"%s")", configServer.Host().c_str()),
      Format(R"("pellix_vorn_cgi":"%s")", collector.Url().c_str()),
      ServerSettings("GVMServer", torrentServer.Address()),
      tracker.Settings(),
      liveTracker.Settings(),
      punchServer.Settings(),
      uploadTestServer.Settings(),
      stunServer ? ServerSettings("StunServer", *stunServer) : "",
      std::string(moreSettings),
  };
  for (const std::string& part : parts) {
    if (!part.empty()) m_strConfig += (m_strConfig.empty() ? "{" : ",") + part;
  }
  m_strConfig += '}';
  configServer.SetConfig(m_strConfig);
}

}  // namespace services
