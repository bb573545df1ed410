// A small internet of network namespaces: a server host, and sites that are open or behind a NAT router. The namespaces
// have no names and live only through this process and its children, so runs never collide and nothing outlasts a test
// that is killed. Every operation throws when the system refuses it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/shared_state.h"
#include "platform/socket.h"
#include "support/process_linux.h"
#include "support/support.h"

// Opens a test that needs the lab. It skips the test where namespaces cannot be made, except in CI.
#define REQUIRE_NAT_LAB()                                                         \
  if (const std::string obstacle = test::NatLab::Obstacle(); !obstacle.empty()) { \
    if (test::NatLab::IsRequired()) FAIL() << "no NAT lab: " << obstacle;         \
    GTEST_SKIP() << "the NAT lab was skipped: " << obstacle;                      \
  }

namespace test {

// One machine of the lab, with a loopback of its own.
class LabHost {
 public:
  LabHost();
  LabHost(const LabHost&) = delete;
  LabHost& operator=(const LabHost&) = delete;
  ~LabHost();

  // Runs the function on a thread of this host and waits for it. The sockets, threads and processes that it makes stay
  // on the host.
  void Run(const std::function<void()>& work) const;
  std::unique_ptr<Process> Start(std::vector<std::string> arguments, ProcessOptions options = {}) const;
  // Runs shell commands up to the first that fails.
  void Shell(const std::string& script) const;
  // For ProcessOptions::networkNamespace.
  std::string NamespacePath() const;

 private:
  int m_namespace = -1;
};

class LabSite {
 public:
  // Open, FullCone, PortRestricted or Symmetric. A router drops whatever its class does not let in.
  LabSite(const LabHost& internet, int number, zrp2p::NatType nat);

  const LabHost& Host() const { return m_host; }
  uint32_t PublicIp() const;
  uint32_t InnerIp() const;

  // These two act on the site's link in both directions and replace their earlier setting.
  void SetLoss(int percent) const;
  void SetRate(int kilobitsPerSecond) const;

 private:
  // The machine at the site's end of the link.
  const LabHost& Edge() const { return m_router ? *m_router : m_host; }
  // The link's name at the internet's end.
  std::string Link() const { return "site" + std::to_string(m_nNumber); }
  void BuildRouter(zrp2p::NatType nat) const;

  const LabHost& m_internet;
  const int m_nNumber;
  LabHost m_host;
  std::optional<LabHost> m_router;
};

class NatLab {
 public:
  // The server host's two addresses, 198.18.0.1 and 198.18.0.2.
  static constexpr uint32_t kServerIp = 0xC6120001;
  static constexpr uint32_t kSecondServerIp = kServerIp + 1;

  // Why no lab can be built here; empty when one can. It takes root, or a run under "unshare -Ur".
  static std::string Obstacle();
  // Whether the environment has CI=true.
  static bool IsRequired();

  NatLab();

  // It also routes between the sites.
  const LabHost& Server() const { return m_server; }
  // The site lives as long as the lab.
  const LabSite& AddSite(zrp2p::NatType nat);
  // Starts coturn on the server host, and returns its address once it listens.
  platform::Endpoint StartStunServer();

 private:
  LabHost m_server;
  std::deque<LabSite> m_sites;
  TempDir m_dir;
  std::unique_ptr<Process> m_pStunServer;
};

}  // namespace test
