// A CDN that is sometimes too busy to answer, as the example player sees it: the video comes whole all the same.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/support/live_origin.h"
#include "e2e/support/viewer.h"
#include "services/http_server.h"

namespace test {
namespace {

using services::WebReply;
using services::WebRequest;

constexpr int kSegments = 12;
constexpr Video::Segment kSegment{2, 50'000};
// A live playlist that is fetched often enough for a stream that runs at four times real speed.
constexpr char kConfig[] = R"({"M3u8UpdateInterval":1})";

class CdnErrorsTest : public testing::Test {
 protected:
  // Each file as it is at the moment of the request.
  CdnErrorsTest()
      : m_cdn(services::kAnyLoopbackPort, [this](const WebRequest& request) {
          const std::string path = m_dir.Path() + request.path;
          return std::filesystem::exists(path) ? WebReply::Content(request, ReadText(path)) : WebReply::Status(404);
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

  static std::string SegmentPath(const std::string& folder, int sequence) {
    return '/' + folder + '/' + Video::SegmentName(sequence);
  }

  TempDir m_dir;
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

}  // namespace
}  // namespace test
