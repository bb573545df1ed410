// What the library costs its host in memory and in idle CPU.
#include "base/strings.h"
#include "benchmarks.h"
#include "stage.h"

namespace bench {
namespace {

// In MiB, of the whole process.
struct Peaks {
  double halfHour = 0;
  double twoHours = 0;

  // Within two segments, which is as much as runs of one length differ.
  bool IsFlat() const { return twoHours <= halfHour + 2.0 * kLargeSegment.size / (1 << 20); }
  std::string Text() const { return Format("%.1f MiB (30 minutes: %.1f MiB)", twoHours, halfHour); }
};

}  // namespace

Figures Memory() {
  Peaks withStore, withoutStore;
  for (const auto& [minutes, peak] : {std::pair(30, &Peaks::halfHour), std::pair(120, &Peaks::twoHours)}) {
    const test::TempDir folder;
    Video::Synthesize(folder.Path(), static_cast<int>(minutes * 60 / kLargeSegment.seconds), kLargeSegment);
    Stage stage(folder.Path(), Stage::Network::Loopback);
    stage.PublishTorrent();
    withStore.*peak = Probe(stage, nullptr, "memory", {"--pace", "300", stage.Url()}).at(0);
    withoutStore.*peak = Probe(stage, nullptr, "memory", {"--pace", "300", "--video-dir", "", stage.Url()}).at(0);
  }
  return {{"Peak memory playing 2 hours, with a video directory", withStore.Text(), "at most 48 MiB, and flat",
           withStore.twoHours <= 48 && withStore.IsFlat()},
          {"  with none", withoutStore.Text(), "flat", withoutStore.IsFlat()}};
}

Figures IdleCpu() {
  const test::TempDir folder;
  Stage stage(folder.Path(), Stage::Network::Lab);
  const std::vector<double> shares = Probe(stage, &stage.AddSite(), "idle", {"--serve", "--duration", "15"});
  const double first = 100 * shares.at(0), later = 100 * shares.at(1);
  return {
      {"CPU with no task", Format("%.2f%% (first 15 s: %.2f%%)", later, first), "under 0.5% of a core", later < 0.5}};
}

}  // namespace bench
