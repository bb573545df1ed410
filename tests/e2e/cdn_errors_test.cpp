// A CDN that is sometimes too busy to answer, as the example player sees it: the video comes whole all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "base/strings.h"
#include "e2e/support/live_origin.h"
#include "e2e/support/viewer.h"
#include "services/http_server.h"

namespace test {
namespace {

using namespace std::chrono_literals;
using services::WebReply;
using services::WebRequest;
using Clock = std::chrono::steady_clock;

constexpr int kSegments = 12;
constexpr Video::Segment kSegment{2, 50'000};
// A live playlist that is fetched often enough for a stream that runs at four times real speed.
constexpr char kConfig[] = R"({"M3u8UpdateInterval":1})";

class CdnErrorsTest : public testing::Test {
 protected:
  // Each file as it is at the moment of the request.
  CdnErrorsTest()
      : m_cdn(services::kAnyLoopbackPort, [this](const WebRequest& request) {
          if (std::optional<WebReply> reply = OutageReply(request)) return *reply;
          const std::string path = m_dir.Path() + request.path;
          if (!std::filesystem::exists(path)) return WebReply::Status(404);
          const std::string text = ReadText(path);
          if (path.ends_with(".m3u8")) Served(text);
          return WebReply::Content(request, text);
        }) {}

  // The first request for every third segment of the folder is answered with 503.
  void RefuseFirstTries(const std::string& folder) {
    for (int sequence = 2; sequence < kSegments; sequence += 3) {
      m_cdn.Script(SegmentPath(folder, sequence), {WebReply::Status(503)});
    }
  }

  void ExpectEveryRefusedSegmentAskedAgain(const std::string& folder) const {
    for (int sequence = 2; sequence < kSegments; sequence += 3) {
      EXPECT_GE(m_cdn.RequestCount(SegmentPath(folder, sequence)), 2u) << sequence;
    }
  }

  struct Outage {
    std::string path;
    Clock::duration length{};
    // Without one, the path answers with `reply`. With one, an edge serves its copy of the playlist, older by this many
    // segments than the last one served before.
    std::optional<int> copyOlderBy;
    std::optional<Clock::time_point> begin;
    std::string copy;
    WebReply reply = WebReply::Status(503);
  };

  // Every request for the path is answered with `reply` until `length` has passed since the first.
  void RefuseFor(const std::string& path, Clock::duration length, WebReply reply = WebReply::Status(503)) {
    Disturb({{.path = path, .length = length, .reply = std::move(reply)}});
  }
  // Each outage begins with the first request after the one before it.
  void Disturb(std::deque<Outage> outages) {
    const std::lock_guard lock(m_outageLock);
    m_outages = std::move(outages);
  }

  static std::string SegmentPath(const std::string& folder, int sequence) {
    return '/' + folder + '/' + Video::SegmentName(sequence);
  }

  // The window of a live playlist of one-second segments, moved back.
  static std::string OlderCopy(const std::string& playlist, int olderBy) {
    constexpr std::string_view kFirst = "#EXT-X-MEDIA-SEQUENCE:";
    const size_t found = playlist.find(kFirst);
    const int first = (found == playlist.npos ? 0 : std::atoi(&playlist[found + kFirst.size()])) - olderBy;
    std::string copy = Format("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:%d\n", first);
    for (size_t at = 0, i = 0; (at = playlist.find("#EXTINF:", at)) != playlist.npos; ++at, ++i) {
      copy += Format("#EXTINF:1.000,\n%s\n", Video::SegmentName(first + static_cast<int>(i)).c_str());
    }
    return copy;
  }

  std::optional<WebReply> OutageReply(const WebRequest& request) {
    const std::lock_guard lock(m_outageLock);
    for (; !m_outages.empty(); m_outages.pop_front()) {
      Outage& outage = m_outages.front();
      if (request.path != outage.path) return std::nullopt;
      if (!outage.begin) {
        outage.begin = Clock::now();
        if (outage.copyOlderBy && !m_vServedPlaylists.empty()) {
          outage.copy = OlderCopy(m_vServedPlaylists.back(), *outage.copyOlderBy);
        }
      }
      if (Clock::now() - *outage.begin < outage.length) break;
    }
    if (m_outages.empty()) return std::nullopt;
    const Outage& outage = m_outages.front();
    if (!outage.copyOlderBy) return outage.reply;
    m_vServedPlaylists.push_back(outage.copy);
    return WebReply::Content(request, outage.copy);
  }

  void Served(const std::string& playlist) {
    const std::lock_guard lock(m_outageLock);
    m_vServedPlaylists.push_back(playlist);
  }

  // The segments that the playlists which the CDN gave out listed, in order.
  Bytes ListedSegments(const Video& video) {
    const std::lock_guard lock(m_outageLock);
    std::set<int> listed;
    for (const std::string& playlist : m_vServedPlaylists) {
      for (int sequence = 0; sequence < video.Count(); ++sequence) {
        if (playlist.find('\n' + Video::SegmentName(sequence) + '\n') != std::string::npos) listed.insert(sequence);
      }
    }
    return video.Join(std::vector(listed.begin(), listed.end()));
  }

  TempDir m_dir;
  std::mutex m_outageLock;  // guards the outages and the served playlists, which the CDN's threads reach
  std::deque<Outage> m_outages;
  std::vector<std::string> m_vServedPlaylists;
  services::HttpServer m_cdn;
};

TEST_F(CdnErrorsTest, AnOnDemandVideoPlaysWholeFromOneUrl) {
  const Video video = Video::Synthesize(m_dir.Path("film"), kSegments, kSegment);
  RefuseFirstTries("film");
  Viewer viewer;
  const Viewer::Summary summary = viewer.Run({"--pace", "0", m_cdn.Url("/film/index.m3u8")});
  EXPECT_TRUE(summary.Succeeded()) << viewer.Output();
  EXPECT_EQ(viewer.DifferenceFrom(video), "");
  ExpectEveryRefusedSegmentAskedAgain("film");
}

// The library goes on asking for the segment after it has shown the error; the player waits for it.
TEST_F(CdnErrorsTest, AnOnDemandVideoWaitsOutASegmentThatTheCdnRefusesForAWhile) {
  for (const bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "play");
    const std::string folder = download ? "stored" : "film";
    const Video video = Video::Synthesize(m_dir.Path(folder), kSegments, kSegment);
    RefuseFor(SegmentPath(folder, 5), 2500ms);
    Viewer viewer;
    const std::string url = m_cdn.Url('/' + folder + "/index.m3u8");
    const Viewer::Summary summary = viewer.Run(download ? std::vector<std::string>{"--download", "--vid", folder, url}
                                                        : std::vector<std::string>{"--pace", "0", url});
    EXPECT_TRUE(summary.Succeeded()) << viewer.Output();
    if (download) {
      EXPECT_TRUE(viewer.Run({"--offline", "--vid", folder, "--pace", "0"}).Succeeded()) << viewer.Output();
    }
    EXPECT_EQ(viewer.DifferenceFrom(video), "");
  }
}

// The player waits while the library asks again. A download waits from the last data that it stored: the library's
// error comes and goes with each playlist that it fetches meanwhile, and a CDN that is slow to refuse keeps it away
// for longer.
TEST_F(CdnErrorsTest, ASegmentThatNeverComesEndsThePlayerAtItsTimeOutAndItSaysWhatFailed) {
  WebReply slowRefusal = WebReply::Status(503);
  slowRefusal.pieceSize = slowRefusal.bytes.size();
  slowRefusal.pauseMs = 300;
  const WebReply droppedLink{.then = WebReply::Then::Reset};
  const struct {
    std::string folder;
    bool download;
    WebReply reply;
    std::string timeout;
    std::string waitedFor;
    std::string reason;
  } cases[] = {
      {"film", false, WebReply::Status(503), "3", "segment 5.ts", "the server answered with an error (-4)"},
      {"cut", false, droppedLink, "3", "segment 5.ts", "the download failed (-5)"},
      {"stored", true, slowRefusal, "6", "the download", "the server answered with an error (-4)"},
      {"dropped", true, droppedLink, "6", "the download", "the download failed (-5)"},
  };
  for (const auto& [folder, download, reply, timeout, waitedFor, reason] : cases) {
    SCOPED_TRACE(folder);
    const Video video = Video::Synthesize(m_dir.Path(folder), kSegments, kSegment);
    RefuseFor(SegmentPath(folder, 5), Clock::duration::max(), reply);
    Viewer viewer;
    viewer.ShowProgress();
    const std::string url = m_cdn.Url('/' + folder + "/index.m3u8");
    const Viewer::Summary summary =
        viewer.Run(download ? std::vector<std::string>{"--download", "--vid", folder, "--timeout", timeout, url}
                            : std::vector<std::string>{"--pace", "0", "--timeout", timeout, url});
    EXPECT_EQ(summary.exitCode, 1);
    EXPECT_EQ(summary.result, "failed");
    const std::string output = viewer.Output();
    const auto shows = [&](const std::string& text) { return output.find(text) != output.npos; };
    // The progress line tells why the player waits.
    EXPECT_TRUE(shows("stalls 0  " + reason)) << output;
    EXPECT_TRUE(shows("timed out waiting for " + waitedFor + ": " + reason)) << output;
    if (!download) {
      EXPECT_EQ(viewer.DifferenceFrom(video, 0, 5), "");
    }
  }
}

TEST_F(CdnErrorsTest, ALiveStreamLosesNoSegment) {
  for (const char* query : {"", "?HLSP2P=1"}) {
    SCOPED_TRACE(query);
    const std::string folder = *query ? "shared" : "channel";
    const Video stream = Video::Synthesize(m_dir.Path(folder), kSegments, kSegment);
    LiveOrigin origin(stream, {.window = kSegments});
    RefuseFirstTries(folder);
    Viewer viewer(kConfig);
    viewer.Start({"--live", "--pace", "0", m_cdn.Url('/' + folder + "/live.m3u8" + query)});
    origin.Start(4);
    const Viewer::Summary summary = viewer.Wait();
    EXPECT_TRUE(summary.Succeeded()) << viewer.Output();
    EXPECT_EQ(viewer.DifferenceFrom(stream), "");
    ExpectEveryRefusedSegmentAskedAgain(folder);
  }
}

// The player waits for the segment while the library asks again, and goes on after it once the CDN has lost it.
TEST_F(CdnErrorsTest, ALiveSegmentThatTheCdnLosesIsSkippedAndNothingPlaysTwice) {
  const Video stream = Video::Synthesize(m_dir.Path("news"), 5, {.seconds = 1, .size = 20'000});
  std::filesystem::remove(m_dir.Path("news/3.ts"));
  LiveOrigin origin(stream, {.window = 4, .initial = 4});
  RefuseFor(SegmentPath("news", 3), 1500ms);
  Viewer viewer;
  viewer.Start({"--live", "--pace", "0", m_cdn.Url("/news/live.m3u8")});
  ASSERT_TRUE(WaitUntil([&] { return m_cdn.RequestCount("/news/3.ts") > 0; }));
  // Without the next segment the playlist shows the player only what it has played.
  ASSERT_TRUE(WaitUntil([&] {
    return viewer.Log().find("download ts(3) 0--1 failed, downloaded: 0, errCode: 66838") != std::string::npos;
  }));
  origin.Advance();
  EXPECT_TRUE(viewer.Wait().Succeeded()) << viewer.Output();
  EXPECT_EQ(Difference(viewer.Stream(), stream.Join({0, 1, 2, 4})), "");
}

// How a CDN fails a live stream of one-second segments in a window of four. After a long outage of the playlist, an
// edge serves a copy one segment older than the last, or an edge has served its last copy all through the outage.
enum class LiveFault { None, Segment, Playlist, StaleCopy, Frozen };

class ShortLiveSegmentsTest : public CdnErrorsTest, public testing::WithParamInterface<LiveFault> {};

// With the default settings and at the real pace. The window slides by during an outage of the playlist.
TEST_P(ShortLiveSegmentsTest, PlayToTheirEndAndLoseOnlyWhatWentBy) {
  const LiveFault fault = GetParam();
  // The held segments go two seconds after their last read, so that a long outage outlasts them. The window still
  // moves when it ends.
  const bool isLong = fault == LiveFault::StaleCopy || fault == LiveFault::Frozen;
  const Video stream = Video::Synthesize(m_dir.Path("news"), isLong ? 24 : 14, {.seconds = 1, .size = 20'000});
  LiveOrigin origin(stream, {.window = 4, .initial = 4});
  const std::string playlist = std::string("/news/") + LiveOrigin::kPlaylistName;
  if (fault == LiveFault::Segment) RefuseFor(SegmentPath("news", 7), 2500ms);
  Viewer viewer(isLong ? R"({"MaxTsUnreadTime":2000})" : "");
  viewer.Start({"--live", m_cdn.Url(playlist)});
  ASSERT_TRUE(WaitUntil([&] { return viewer.StreamSize() > 0; })) << viewer.Output();
  origin.Start();
  if (fault != LiveFault::None && fault != LiveFault::Segment) {
    ASSERT_TRUE(WaitUntil([&] { return origin.Published() >= 6; }));
    if (fault == LiveFault::Playlist) RefuseFor(playlist, 6s);
    if (fault == LiveFault::StaleCopy) Disturb({{playlist, 10s}, {playlist, 3s, 1}});
    if (fault == LiveFault::Frozen) Disturb({{playlist, 10s, 0}});
  }
  const Viewer::Summary summary = viewer.Wait();
  EXPECT_TRUE(summary.Succeeded()) << viewer.Output();
  if (fault == LiveFault::None) {
    EXPECT_EQ(summary.stalls, 0) << viewer.Output();
  }
  // An outage costs the segments that no playlist could show, and no others, and nothing plays twice.
  EXPECT_EQ(Difference(viewer.Stream(), ListedSegments(stream)), "");
  if (fault == LiveFault::None || fault == LiveFault::Segment) {
    EXPECT_EQ(viewer.DifferenceFrom(stream), "");
  } else {
    EXPECT_LT(ListedSegments(stream).size(), stream.Join().size());
  }
}

INSTANTIATE_TEST_SUITE_P(CdnErrors, ShortLiveSegmentsTest,
                         testing::Values(LiveFault::None, LiveFault::Segment, LiveFault::Playlist, LiveFault::StaleCopy,
                                         LiveFault::Frozen));

}  // namespace
}  // namespace test
