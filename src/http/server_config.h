#pragma once

#include <cstdint>
#include <string_view>

#include "http/cgi_requester.h"

namespace zrp2p {

enum ServerConfigCode : int32_t { kConfigOk = 0, kConfigNotJson = 0x10700, kConfigRefused = 0x10701 };

// Fetches the settings from the configuration CGI, applies them and keeps them for the next start. A failure is
// reported and changes nothing. The operations take the TCP layer lock.
class ServerConfig {
 public:
  static ServerConfig& Instance();

  // Starts a fetch unless one is under way.
  void Update();
  // Abandons a fetch that is under way.
  void Close() { m_requester.Close(); }

 private:
  static void OnUpdateComplete(int32_t error, std::string_view body, const SvrElapseInfo& elapse);

  CGIRequester m_requester{&OnUpdateComplete};
};

}  // namespace zrp2p
