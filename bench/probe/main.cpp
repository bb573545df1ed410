// A host that measures from the inside, where the example player polls too coarsely or costs too much itself. Its first
// argument names what to measure, and the others are the player's. Each result is a line "measured NUMBER".
#include <hlsmesh/zrp2p.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "options.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

void Print(double number) { std::printf("measured %f\n", number); }
void Print(Clock::duration time) { Print(Seconds(time).count()); }

template <class Condition>
void Poll(Condition done) {
  const Clock::time_point deadline = Clock::now() + 60s;
  while (!done()) {
    if (Clock::now() > deadline) throw std::runtime_error("timed out");
    std::this_thread::sleep_for(500us);
  }
}

int32_t Check(int32_t result) {
  if (result < 0) throw std::runtime_error("the library answered " + std::to_string(result));
  return result;
}

// An on-demand task whose segments are of one duration.
class Playback {
 public:
  explicit Playback(const Options& options)
      : m_nId(Check(ZRP2P_NewTaskByUrl(0, 0, ZRP2P_TASK_VOD, options.vid.c_str(), options.format.c_str(),
                                       options.urls.c_str()))) {}

  // Returns once it has the playlist.
  void Start() {
    ZRP2P_StartTask(m_nId);
    Poll([&] { return Check(ZRP2P_GetM3U8(m_nId, m_vBuffer.data(), kBufferSize)) > 0; });
  }

  // Reads the segment, but no more than `limit` bytes.
  void Read(int32_t sequence, int32_t limit = INT32_MAX) {
    const std::string name = std::to_string(sequence) + ".ts";
    int32_t size = 0;
    Poll([&] { return (size = std::min(limit, Check(ZRP2P_GetTsSize(m_nId, name.c_str())))) > 0; });
    for (int32_t offset = 0, count = 0; offset < size; offset += count) {
      const int32_t wanted = std::min(size - offset, kBufferSize);
      Poll(
          [&] { return (count = Check(ZRP2P_ReadTsData(m_nId, name.c_str(), offset, m_vBuffer.data(), wanted))) > 0; });
    }
  }

  // A number of ZRP2P_GetTaskInfoEx.
  int64_t Counter(const std::string& key) const {
    std::string json(2048, '\0');
    ZRP2P_GetTaskInfoEx(m_nId, 0, json.data(), static_cast<int32_t>(json.size()));
    const std::string label = '"' + key + "\":";
    return std::stoll(json.substr(json.find(label) + label.size()));
  }
  int32_t SegmentCount() const { return static_cast<int32_t>(Counter("totalTsNum")); }
  double SegmentSeconds() const { return static_cast<double>(ZRP2P_GetTotalTime(m_nId)) / SegmentCount(); }

 private:
  static constexpr int32_t kBufferSize = 256 << 10;

  const int32_t m_nId;
  std::vector<char> m_vBuffer = std::vector<char>(kBufferSize);
};

// The time to the end of the first segment, and that of a seek to its first byte. The seek comes after the library has
// filled its buffer, so that the link is as empty as it is for curl.
void MeasureLatency(const Options& options) {
  Playback playback(options);
  Clock::time_point start = Clock::now();
  playback.Start();
  playback.Read(0);
  Print(Clock::now() - start);

  for (int64_t before = -1; before != playback.Counter("http"); std::this_thread::sleep_for(300ms)) {
    before = playback.Counter("http");
  }
  const auto target = static_cast<int32_t>(options.seek.value().to / playback.SegmentSeconds());
  start = Clock::now();
  playback.Read(target, 1);
  Print(Clock::now() - start);
}

// The bytes from peers, and the time from the first of them until no more are wanted.
void MeasurePeer(const Options& options) {
  Playback playback(options);
  playback.Start();
  playback.Read(0);
  int64_t first = 0;
  Poll([&] { return (first = playback.Counter("p2p")) > 0; });
  const Clock::time_point start = Clock::now();
  Poll([&] { return playback.Counter("playableTsNum") == playback.SegmentCount(); });
  Print(static_cast<double>(playback.Counter("p2p") - first));
  Print(Clock::now() - start);
}

// The peak of the process's resident memory over the whole video, in MiB.
void MeasureMemory(const Options& options) {
  Playback playback(options);
  playback.Start();
  const Seconds turn(playback.SegmentSeconds() / options.pace);
  const Clock::time_point start = Clock::now();
  for (int32_t sequence = 0; sequence < playback.SegmentCount(); ++sequence) {
    std::this_thread::sleep_until(start + sequence * turn);
    playback.Read(sequence);
  }
  std::ifstream status("/proc/self/status");
  for (std::string word; status >> word;) {
    if (double kibibytes = 0; word == "VmHWM:" && status >> kibibytes) Print(kibibytes / 1024);
  }
}

// The share of a core that the process takes in two periods. The first holds what a machine does once: the logins, the
// NAT test and the upload test.
void MeasureIdle(const Options& options) {
  for (int period = 0; period < 2; ++period) {
    const std::clock_t start = std::clock();
    std::this_thread::sleep_for(Seconds(options.duration.value()));
    Print(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / *options.duration);
  }
}

// The longest waits of three exports while offline downloads of the video, under keys of their own, finish and go to
// disk: ZRP2P_GetTaskInfo of the first, ZRP2P_NewTaskByUrl, and ZRP2P_GetM3U8 of the second. HLSMESH_DOWNLOADS tells
// how many downloads, 3 by default and 2 at least. Run under the slow disk of libhlsmesh_slow_disk.so; with a slow scan
// of the store the downloads finish before it has loaded.
void MeasureWaits(const Options& options) {
  const char* count = std::getenv("HLSMESH_DOWNLOADS");
  std::vector<int32_t> downloads;
  for (int i = 1; i <= std::max(count ? std::atoi(count) : 3, 2); ++i) {
    const std::string vid = options.vid + "-" + std::to_string(i);
    downloads.push_back(Check(ZRP2P_NewTaskByUrl(0, 0, ZRP2P_TASK_OFFLINE_DOWNLOAD, vid.c_str(), options.format.c_str(),
                                                 options.urls.c_str())));
    ZRP2P_StartTask(downloads.back());
  }
  const auto isWhole = [](int32_t task) {
    std::string json(2048, '\0');
    ZRP2P_GetTaskInfoEx(task, 0, json.data(), static_cast<int32_t>(json.size()));
    const auto number = [&](const std::string& key) {
      const std::string label = '"' + key + "\":";
      return std::stoll(json.substr(json.find(label) + label.size()));
    };
    return number("totalTsNum") > 0 && number("playableTsNum") == number("totalTsNum") &&
           number("offlineErrorCode") == 0;
  };
  Clock::duration info{}, created{}, playlist{};
  const auto timed = [](Clock::duration& longest, auto call) {
    const Clock::time_point start = Clock::now();
    call();
    longest = std::max(longest, Clock::now() - start);
  };
  std::vector<char> text(1 << 16);
  const std::string vid = options.vid + "-new";
  const auto deadline = Clock::now() + Seconds(options.timeout);
  const std::vector<std::function<void()>> exports = {
      [&] {
        timed(info, [&] {
          ZRP2P_TaskInfo record{};
          record.size = sizeof(record);
          ZRP2P_GetTaskInfo(downloads.front(), &record);
        });
      },
      [&] {
        int32_t task = 0;
        timed(created, [&] {
          task = ZRP2P_NewTaskByUrl(0, 0, ZRP2P_TASK_VOD, vid.c_str(), options.format.c_str(), options.urls.c_str());
        });
        ZRP2P_DelTask(task);
      },
      [&] { timed(playlist, [&] { ZRP2P_GetM3U8(downloads[1], text.data(), static_cast<int32_t>(text.size())); }); }};
  // Whichever call comes first after the pause meets the timer thread's pass that began meanwhile: each export takes
  // that place in turn, and the check of the downloads, which is not timed, comes last.
  for (size_t turn = 0;; ++turn) {
    if (Clock::now() > deadline) throw std::runtime_error("timed out");
    std::this_thread::sleep_for(5ms);
    for (size_t i = 0; i < exports.size(); ++i) exports[(turn + i) % exports.size()]();
    if (std::ranges::all_of(downloads, isWhole)) break;
  }
  Print(info);
  Print(created);
  Print(playlist);
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, void (*)(const Options&)> measures = {{"latency", MeasureLatency},
                                                                    {"peer", MeasurePeer},
                                                                    {"memory", MeasureMemory},
                                                                    {"idle", MeasureIdle},
                                                                    {"waits", MeasureWaits}};
  int exitCode = EXIT_SUCCESS;
  try {
    const auto measure = measures.at(argc > 1 ? argv[1] : "");
    const Options options = ParseOptions({argv + 2, argv + argc});
    if (!options.videoDir.empty()) ZRP2P_SetUserData("video_dir", options.videoDir.c_str());
    if (!ZRP2P_Init(options.config.c_str())) throw std::runtime_error("cannot start the library");
    measure(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "hlsmesh_probe: %s\n", error.what());
    exitCode = EXIT_FAILURE;
  }
  ZRP2P_Uninit();
  return exitCode;
}
