// Speed and delay, each beside curl on the same link and the same nginx.
#include <sys/resource.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "base/strings.h"
#include "benchmarks.h"
#include "stage.h"

namespace bench {
namespace {

// 180 segments of 10 s are 1800 s, and at 2,000,000 bytes each they make 360 MB.
constexpr int kHalfHour = 180;  // in segments
// An odd number, so that the median is a round that was really measured.
constexpr int kRounds = 5;

// In seconds.
struct Cost {
  double time = 0;
  double cpu = 0;
};

// Of one file, in seconds.
struct CurlTimes {
  double firstByte = 0;
  double total = 0;
};

// Sorts its own copy, so the caller's rounds keep their order. Of five values it returns the
// third, of an even number the upper of the middle two, and with none at() throws.
double Median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.at(values.size() / 2);
}

// 60,000,000 bytes in 5 s are 96 Mbit/s.
double Megabits(double bytes, double seconds) { return bytes * 8 / 1e6 / seconds; }

// The kernel adds a child here only once it has ended and been waited for, so one that still runs
// contributes nothing. The sum covers the whole process and only grows: CostOf takes the
// difference of two readings, and any other child reaped between them would be charged to the
// measured program.
double CpuOfEndedChildren() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](timeval time) { return time.tv_sec + time.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Of a function that runs one program from its start to its exit.
template <class Function>
Cost CostOf(Function run) {
  const double cpu = CpuOfEndedChildren();
  const Clock::time_point start = Clock::now();
  run();
  return {SecondsSince(start), CpuOfEndedChildren() - cpu};
}

// Saves the files in the folder, over one connection.
std::vector<CurlTimes> Curl(const test::LabSite* site, const test::TempDir& folder, const Arguments& arguments) {
  // -q counts only as the first argument, and keeps a user's curlrc from changing the run. Without
  // --fail-early curl would go on after a failed file, and its exit code would be that of the last
  // transfer.
  Arguments command = {"curl", "-q", "-fsS", "--fail-early", "--noproxy", "*", "--remote-name-all"};
  // curl writes this line once for each file, so the result has one entry per URL, in their order.
  command.insert(command.end(),
                 {"--output-dir", folder.Path(), "--write-out", "%{time_starttransfer} %{time_total}\n"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  const test::RunResult result =
      test::Run(command, {.networkNamespace = site ? site->Host().NamespacePath() : ""}, kLimit);
  if (result.exitCode != 0) throw std::runtime_error("curl failed: " + result.output);
  std::vector<CurlTimes> files;
  std::istringstream numbers(result.output);
  for (CurlTimes file; numbers >> file.firstByte >> file.total;) files.push_back(file);
  return files;
}

Cost DownloadWithCurl(const Stage& stage, const test::LabSite* site, const Video& video) {
  const test::TempDir folder;
  // curl expands the brackets itself: 180 segments give [0-179].ts, fetched after the playlist.
  // The folder is removed only after CostOf has returned, so deleting the files is not timed.
  return CostOf([&] { Curl(site, folder, {stage.Url(), stage.Url(Format("[0-%d].ts", video.Count() - 1))}); });
}

Cost DownloadWithPlayer(const Stage& stage, const test::LabSite* site) {
  Viewer viewer(stage.Config(), site);
  // The viewer is constructed before the clock starts. Checked throws on a failed run, which could
  // otherwise pass for a fast one.
  return CostOf([&] { Checked(viewer, viewer.Run({"--download", "--vid", kVideoId, stage.Url()})); });
}

// Compares the medians, not the rounds one by one. It serves for CPU seconds as well as for time:
// 3.0 s against curl's 1.6 s is 1.88x and holds.
Figure AtMostTwice(const std::string& name, const std::vector<double>& ours, const std::vector<double>& curls) {
  const double our = Median(ours), curl = Median(curls);
  return {name, Format("%.2fx (%.2f s, curl %.2f s)", our / curl, our, curl), "at most 2x curl's", our <= 2 * curl};
}

// Here more is better. With 95 percent and curl at 94 Mbit/s, the library needs 89.3.
Figure Throughput(const std::string& name, double our, double curl, int percent) {
  return {name, Format("%.1f%% (%.1f Mbit/s, curl %.1f)", 100 * our / curl, our, curl),
          Format("at least %d%% of curl's", percent), 100 * our >= percent * curl};
}

// Takes seconds and compares milliseconds: 0.210 against curl's 0.185 is 210 <= 215, and holds.
Figure Delay(const std::string& name, const std::vector<double>& ours, const std::vector<double>& curls) {
  const double our = 1000 * Median(ours), curl = 1000 * Median(curls);
  return {name, Format("%.1f ms, curl %.1f ms", our, curl), "at most curl's + 30 ms", our <= curl + 30};
}

}  // namespace

Figures OfflineOnLoopback() {
  const test::TempDir folder;
  const Video video = Video::Synthesize(folder.Path(), kHalfHour, kLargeSegment);
  Stage stage(folder.Path(), Stage::Network::Loopback);
  stage.PublishTorrent();
  std::vector<double> ourTimes, ourCpu, curlTimes, curlCpu;
  // The two take turns, so a machine that slows down over the rounds affects both.
  for (int round = 0; round < kRounds; ++round) {
    const Cost curl = DownloadWithCurl(stage, nullptr, video);
    const Cost our = DownloadWithPlayer(stage, nullptr);
    curlTimes.push_back(curl.time);
    curlCpu.push_back(curl.cpu);
    ourTimes.push_back(our.time);
    ourCpu.push_back(our.cpu);
  }
  return {AtMostTwice("Offline download of 30 minutes on loopback: time", ourTimes, curlTimes),
          AtMostTwice("  its CPU", ourCpu, curlCpu)};
}

Figures OfflineOnLink() {
  const test::TempDir folder;
  const Video video = Video::Synthesize(folder.Path(), kHalfHour, kLargeSegment);
  Stage stage(folder.Path(), Stage::Network::Lab);
  stage.PublishTorrent();
  // Both downloads use this one site, and so the same shaped link. Each runs once, as 360 MB at
  // 100 Mbit/s take about 29 s at best.
  const test::LabSite& site = stage.AddShapedSite();
  const double curl = Megabits(video.TotalBytes(), DownloadWithCurl(stage, &site, video).time);
  const double our = Megabits(video.TotalBytes(), DownloadWithPlayer(stage, &site).time);
  return {Throughput("Offline download of 30 minutes at 100 Mbit/s", our, curl, 95)};
}

// The library hands out no byte of a segment before it has a quarter (the setting TsCompletePercent4), so that is what
// curl is asked for in the seek. Curl's own first byte is shown beside it.
Figures StartAndSeek() {
  constexpr int kSeekTarget = kHalfHour / 2;
  const test::TempDir folder, saved;
  Video::Synthesize(folder.Path(), kHalfHour, kLargeSegment);
  Stage stage(folder.Path(), Stage::Network::Lab);
  stage.PublishTorrent();
  const test::LabSite& site = stage.AddShapedSite();
  // Segment 90 begins at 900 s, so this is "0:900". The probe divides the 900 by the segment's
  // length and arrives at segment 90 again, the one that curl fetches.
  const std::string seek = Format("0:%.0f", kSeekTarget * kLargeSegment.seconds);
  // Both ends of a range are included, hence the -1: 0-499999 is 500,000 bytes, a quarter of
  // 2,000,000.
  const Arguments quarter = {"--range", Format("0-%zu", kLargeSegment.size / 4 - 1),
                             stage.Url(Video::SegmentName(kSeekTarget))};
  std::vector<double> ourStarts, ourSeeks, curlStarts, curlSeeks, curlFirstBytes;
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<CurlTimes> start = Curl(&site, saved, {stage.Url(), stage.Url(Video::SegmentName(0))});
    // The playlist and then the segment, as the probe's first figure also spans both.
    curlStarts.push_back(start.at(0).total + start.at(1).total);
    const CurlTimes sought = Curl(&site, saved, quarter).at(0);
    curlSeeks.push_back(sought.total);
    curlFirstBytes.push_back(sought.firstByte);
    const std::vector<double> our = Probe(stage, &site, "latency", {"--seek", seek, stage.Url()});
    // The probe prints the start before the seek.
    ourStarts.push_back(our.at(0));
    ourSeeks.push_back(our.at(1));
  }
  return {Delay("Start to the first segment read, at 100 Mbit/s", ourStarts, curlStarts),
          Delay("Seek to its first byte, which waits for a quarter segment", ourSeeks, curlSeeks),
          {"  curl's own first byte", Format("%.1f ms", 1000 * Median(curlFirstBytes))}};
}

// A paused viewer takes two minutes from the CDN and wants the rest of this video from the seed.
Figures PeerToPeer() {
  // Five minutes of video, 60 MB.
  constexpr int kSegments = 30;
  const test::TempDir folder;
  const Video video = Video::Synthesize(folder.Path(), kSegments, kLargeSegment);
  Stage stage(folder.Path(), Stage::Network::Lab);
  stage.PublishTorrent();

  Viewer seed(stage.Config(), &stage.AddSite());
  // Start does not wait for the end, and the long linger keeps the seed there to serve after it
  // has played everything.
  seed.Start({"--vid", kVideoId, "--pace", "20", "--linger", kForEver, stage.Url()});
  const test::LabSite& site = stage.AddShapedSite();
  const double curl = Megabits(video.TotalBytes(), DownloadWithCurl(stage, &site, video).time);
  // The seed must hold the whole video before the probe starts, or the transfer would be held up
  // by the seed's own download.
  if (!test::WaitUntil([&] { return seed.StreamSize() == video.TotalBytes(); })) {
    throw std::runtime_error("the seed did not get the video: " + seed.Output());
  }
  const std::vector<double> transfer = Probe(stage, &site, "peer", {stage.Url()});
  // The probe gives bytes from peers, then seconds. Its clock starts at the first of those bytes,
  // so finding the peer does not lower the rate.
  return {Throughput("One peer to one peer at 100 Mbit/s", Megabits(transfer.at(0), transfer.at(1)), curl, 70)};
}

}  // namespace bench
