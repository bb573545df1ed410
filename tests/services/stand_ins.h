#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/cgi_servers.h"
#include "services/punch_server.h"
#include "services/torrent_server.h"
#include "services/tracker.h"
#include "services/upload_test_server.h"

namespace services {

// Every service that a player talks to but the CDN and the STUN server, on ports of one address that the system
// chooses. The constructor throws when one cannot start.
class StandIns {
 public:
  // Without a STUN server a player's NAT class stays unknown. `moreSettings` are further members of the JSON object, as
  // "QuerySeedInterval":1,"GVMInterval":1
  explicit StandIns(uint32_t ip = platform::kLoopback, std::optional<Endpoint> stunServer = std::nullopt,
                    std::string_view moreSettings = "");

  // The JSON configuration that points a player at them. The configuration CGI hands out the same, because a text
  // setting that its answer left out would return to its default.
  const std::string& Config() const { return m_strConfig; }

  ConfigServer configServer;
  Collector collector;
  TorrentServer torrentServer;
  Tracker tracker;
  Tracker liveTracker;
  PunchServer punchServer;
  UploadTestServer uploadTestServer;

 private:
  std::string m_strConfig;
};

}  // namespace services
