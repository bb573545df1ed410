// What the benchmarks share. Every operation throws when it fails.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/support/video.h"
#include "e2e/support/viewer.h"
#include "services/stand_ins.h"
#include "support/nat_lab_linux.h"
#include "support/nginx_linux.h"

namespace bench {

using Arguments = std::vector<std::string>;
using Clock = std::chrono::steady_clock;
using test::Video;
using test::Viewer;

constexpr Video::Segment kLargeSegment{10, 2'000'000};
constexpr char kVideoId[] = "film";
constexpr char kKey[] = "film.1.hls";
// For a viewer that stays until it is interrupted.
constexpr char kForEver[] = "86400";
constexpr std::chrono::minutes kLimit{15};

// A CDN that serves one folder, and the other services. Its configuration holds their addresses and nothing else.
class Stage {
 public:
  enum class Network { Loopback, Lab };

  Stage(const std::string& folder, Network network);

  // Lets viewers check, and so share, the folder's on-demand video.
  void PublishTorrent() { m_services->torrentServer.AddFolder(kKey, m_strFolder); }
  // These two need the lab. A site is open, and its link is as fast as the machine unless it is shaped to 100 Mbit/s.
  const test::LabSite& AddSite() { return m_lab->AddSite(zrp2p::NatType::Open); }
  const test::LabSite& AddShapedSite();

  const std::string& Config() const { return m_services->Config(); }
  const services::Tracker& Tracker() const { return m_services->tracker; }
  std::string Url(const std::string& name = Video::kPlaylistName) const { return m_cdn->Url("/" + name); }
  // The bytes of segments that nginx has logged as sent there.
  int64_t CdnBytes(const test::LabSite& site) const;

 private:
  const std::string m_strFolder;
  std::optional<test::NatLab> m_lab;
  std::optional<services::StandIns> m_services;
  std::optional<test::Nginx> m_cdn;
};

// Runs the probe (probe/main.cpp) on a new machine, and returns the numbers that it measured.
std::vector<double> Probe(const Stage& stage, const test::LabSite* site, const std::string& what,
                          const Arguments& arguments);

// The summary of a run that has not failed.
Viewer::Summary Checked(const Viewer& viewer, const Viewer::Summary& summary);

inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench
