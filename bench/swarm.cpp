// Swarms of example players, each on a site of its own. What a viewer took from the CDN is what nginx logged for it.
#include <csignal>
#include <cstdio>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/strings.h"
#include "benchmarks.h"
#include "e2e/support/live_origin.h"
#include "stage.h"

namespace bench {
namespace {

using namespace std::chrono_literals;

constexpr int kSwarmSizes[] = {2, 5, 20};
constexpr int kFullSwarm = 20;
constexpr int kBytesPerSecond = 650'000 / 8;

struct Sources {
  double cdn = 0;
  double peers = 0;

  double PeerPercent() const { return peers > 0 ? 100 * peers / (cdn + peers) : 0; }
};

// One viewer's run.
struct Record {
  Viewer::Summary summary;
  int64_t cdnBytes = 0;          // by nginx's log
  std::vector<Sources> seconds;  // the player's counters, once a second
};
using Records = std::vector<Record>;

class Swarm {
 public:
  explicit Swarm(Stage& stage, int size) : m_stage(stage) {
    for (int i = 0; i < size; ++i) {
      m_vSites.push_back(&stage.AddSite());
      m_viewers.emplace_back(stage.Config(), m_vSites.back()).ShowProgress();
    }
  }

  // Starts the viewers one after another.
  void Join(Clock::duration interval, Arguments arguments) {
    arguments.insert(arguments.end(), {"--output", "/dev/null"});
    for (Viewer& viewer : m_viewers) {
      if (&viewer != &m_viewers.front()) std::this_thread::sleep_for(interval);
      viewer.Start(arguments);
    }
  }

  // For viewers that linger: ends them when all have played this far.
  void InterruptAt(double seconds) {
    const std::string reached = Format("position %5.0f s", seconds);
    const Clock::time_point deadline = Clock::now() + kLimit;
    for (const Viewer& viewer : m_viewers) {
      for (std::string output; (output = viewer.Output()).find(reached) == output.npos;) {
        if (output.find("summary") != output.npos || Clock::now() > deadline) {
          throw std::runtime_error("a viewer did not reach the end: " + output);
        }
        std::this_thread::sleep_for(1s);
      }
    }
    for (Viewer& viewer : m_viewers) viewer.Player().Signal(SIGINT);
  }

  Records Wait() {
    Records records;
    for (size_t i = 0; Viewer & viewer : m_viewers) {
      const Viewer::Summary summary = Checked(viewer, viewer.Wait(kLimit));
      records.push_back({summary, m_stage.CdnBytes(*m_vSites[i++]), ProgressOf(viewer)});
    }
    return records;
  }

 private:
  static std::vector<Sources> ProgressOf(const Viewer& viewer) {
    constexpr double kMiB = 1 << 20;
    std::vector<Sources> seconds;
    for (const std::string& line : zrp2p::SplitString(viewer.Output(), "\n")) {
      Sources mebibytes;
      if (std::sscanf(line.c_str(), "position %*f s buffer %*f s CDN %lf MiB peers %lf", &mebibytes.cdn,
                      &mebibytes.peers) == 2) {
        seconds.push_back({mebibytes.cdn * kMiB, mebibytes.peers * kMiB});
      }
    }
    return seconds;
  }

  const Stage& m_stage;
  std::vector<const test::LabSite*> m_vSites;
  std::deque<Viewer> m_viewers;
};

// The share from peers after a moment of each viewer's run. The CDN is charged with all that nginx sent but for what
// the viewer had counted by then.
double PeerPercentSince(std::span<const Record> records, Sources (*moment)(const Record&)) {
  Sources sum;
  for (const Record& record : records) {
    const Sources before = moment(record);
    sum.cdn += record.cdnBytes - before.cdn;
    sum.peers += record.summary.peerBytes - before.peers;
  }
  return sum.PeerPercent();
}

Sources Start(const Record&) { return {}; }

Sources FirstMinute(const Record& record) { return record.seconds.at(60); }

// The last second before it. A viewer that no peer ever served counts from its start.
Sources FirstDelivery(const Record& record) {
  const auto served = std::ranges::find_if(record.seconds, [](const Sources& second) { return second.peers > 0; });
  return served == record.seconds.begin() || served == record.seconds.end() ? Sources{} : *std::prev(served);
}

// The goal is the full swarm's.
Figure Share(const std::string& name, const Records& records, double percent, int goal) {
  const std::string measured = Format("%.1f%% (overall %.1f%%)", percent, PeerPercentSince(records, Start));
  if (records.size() != kFullSwarm) return {name, measured};
  return {name, measured, Format("at least %d%%", goal), percent >= goal};
}

// Every viewer has played to the end, so whatever nginx and the peers sent beyond the played bytes was sent twice.
void AddWasteAndStalls(Figures& figures, const Records& records) {
  int64_t sent = 0, played = 0, stalls = 0;
  for (const Record& record : records) {
    sent += record.cdnBytes + record.summary.uploadBytes;
    played += record.summary.playedBytes;
    stalls += record.summary.stalls;
  }
  const double percent = 100.0 * (sent - played) / played;
  figures.push_back({"  duplicate bytes", Format("%.2f%%", percent), "under 3%", percent < 3});
  figures.push_back({"  stalls after playback began", std::to_string(stalls), "none", stalls == 0});
}

// Runs a swarm of each size, side by side.
template <class Run, class Describe>
Figures MeasureSwarms(Run run, Describe describe) {
  std::vector<std::future<Records>> runs;
  for (const int size : kSwarmSizes) runs.push_back(std::async(std::launch::async, run, size));
  Figures figures;
  for (auto& result : runs) {
    const Records records = result.get();
    figures.push_back(describe(records));
    if (records.size() == kFullSwarm) AddWasteAndStalls(figures, records);
  }
  return figures;
}

}  // namespace

Figures OnDemandSwarms() {
  constexpr int kSegmentSeconds = 10, kSeconds = 3600;
  const test::TempDir folder;
  Video::Synthesize(folder.Path(), kSeconds / kSegmentSeconds, {kSegmentSeconds, kSegmentSeconds * kBytesPerSecond});
  const auto run = [&](int size) {
    Stage stage(folder.Path(), Stage::Network::Lab);
    stage.PublishTorrent();
    Swarm swarm(stage, size);
    swarm.Join(10s, {"--vid", kVideoId, "--pace", "20", "--linger", kForEver, stage.Url()});
    swarm.InterruptAt(kSeconds);
    return swarm.Wait();
  };
  return MeasureSwarms(run, [](const Records& records) {
    return Share(Format("On demand, %zu viewers: from peers once one delivers", records.size()), records,
                 PeerPercentSince(std::span(records).subspan(1), FirstDelivery), 98);
  });
}

// A viewer begins with the playlist's first segment, so the playlist's length is its distance from the edge.
Figures LiveSwarms() {
  constexpr int kSegmentSeconds = 5, kWindow = 60 / kSegmentSeconds, kStreamSeconds = 360;
  const auto run = [&](int size) {
    const test::TempDir folder;
    test::LiveOrigin origin(Video::Synthesize(folder.Path(), kStreamSeconds / kSegmentSeconds,
                                              {kSegmentSeconds, kSegmentSeconds * kBytesPerSecond}),
                            {.window = kWindow, .initial = kWindow, .checkCodes = true});
    Stage stage(folder.Path(), Stage::Network::Lab);
    Swarm swarm(stage, size);
    origin.Start();
    // Not a whole number of seconds, which would put all their ticks in step.
    swarm.Join(1370ms, {"--live", stage.Url(test::LiveOrigin::kPlaylistName) + "?HLSP2P=1"});
    return swarm.Wait();
  };
  return MeasureSwarms(run, [](const Records& records) {
    return Share(Format("Live, %zu viewers: from peers after the first minute", records.size()), records,
                 PeerPercentSince(records, FirstMinute), 75);
  });
}

}  // namespace bench
