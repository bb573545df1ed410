#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "support/process_linux.h"
#include "support/support.h"

namespace test {

struct NginxOptions {
  uint32_t ip = platform::kLoopback;
  std::string config;            // further lines for the server block
  std::string networkNamespace;  // as in ProcessOptions
};

// A real nginx that serves a folder on a free port: the CDN that behaves. Throws when it does not come up.
class Nginx {
 public:
  struct Access {
    std::string uri;    // with the query
    std::string range;  // empty without one
    int status = 0;
    int64_t bodyBytes = 0;
    int64_t connection = 0;  // the same number for requests on one link
    std::string client;      // its address
  };

  explicit Nginx(std::string root, NginxOptions options = {});

  // Kills it, so that open links break.
  void Stop() { m_process.reset(); }
  // Again, on the same port and with the same log.
  void Start();

  platform::Endpoint Address() const { return {m_options.ip, m_nPort}; }
  // The path begins with '/'.
  std::string Url(std::string_view path) const;
  // A request is logged just after its answer has gone out, so a test waits for the entry.
  std::vector<Access> AccessLog() const;
  // The sum over the log.
  int64_t BodyBytes() const;

 private:
  bool TryStart();
  std::string Config() const;

  const std::string m_strRoot;
  const NginxOptions m_options;
  TempDir m_dir;
  uint16_t m_nPort = 0;
  std::optional<Process> m_process;
};

}  // namespace test
