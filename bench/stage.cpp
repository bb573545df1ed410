/*
 * Builds the network and the servers that a benchmark measures against, and runs programs on them.
 * The constructor makes the optional members in the order of their dependence: the lab first, then
 * the services and nginx at its server's address. Probe starts a viewer with that configuration
 * and turns its printed lines into numbers, while CdnBytes reads a site's traffic back from
 * nginx's log.
 */
#include "stage.h"

#include <stdexcept>

#include "base/strings.h"

namespace bench {

Stage::Stage(const std::string& folder, Network network) : m_strFolder(folder) {
  // No lab is made here, so the methods that add sites must not be called on such a stage.
  if (network == Network::Loopback) {
    m_services.emplace();
    m_cdn.emplace(folder);
    return;
  }
  const platform::Endpoint stun = m_lab.emplace().StartStunServer();
  m_lab->Server().Run([&] { m_services.emplace(test::NatLab::kServerIp, stun); });
  m_cdn.emplace(folder, test::NginxOptions{test::NatLab::kServerIp, "", m_lab->Server().NamespacePath()});
}

const test::LabSite& Stage::AddShapedSite() {
  constexpr int kKilobitsPerSecond = 100'000;
  const test::LabSite& site = AddSite();
  site.SetRate(kKilobitsPerSecond);
  return site;
}

int64_t Stage::CdnBytes(const test::LabSite& site) const {
  const std::string client = zrp2p::IpToString(site.PublicIp());
  int64_t sum = 0;
  for (const test::Nginx::Access& access : m_cdn->AccessLog()) {
    // Playlists are left out, and a segment that was sent twice counts twice.
    if (access.client == client && access.uri.find(".ts") != std::string::npos) sum += access.bodyBytes;
  }
  return sum;
}

std::vector<double> Probe(const Stage& stage, const test::LabSite* site, const std::string& what,
                          const Arguments& arguments) {
  constexpr std::string_view kLabel = "measured ";
  Viewer viewer(stage.Config(), site);
  viewer.SetProgram({HLSMESH_PROBE_PATH, what, "--vid", kVideoId});
  viewer.Start(arguments);
  const int exitCode = viewer.Wait(kLimit).exitCode;
  const std::string output = viewer.Output();
  std::vector<double> numbers;
  for (const std::string& line : zrp2p::SplitString(output, "\n")) {
    // The line "measured 1.250000" gives 1.25. The order of printing is kept, and callers pick
    // results by their index.
    if (line.starts_with(kLabel)) numbers.push_back(std::stod(line.substr(kLabel.size())));
  }
  if (exitCode != 0 || numbers.empty()) throw std::runtime_error("the probe failed: " + output);
  return numbers;
}

Viewer::Summary Checked(const Viewer& viewer, const Viewer::Summary& summary) {
  if (summary.exitCode != 0) throw std::runtime_error("a player failed: " + viewer.Output());
  return summary;
}

}  // namespace bench
