// CDNs that refuse, are dead, or break off.
#include <array>
#include <chrono>
#include <filesystem>

#include "base/strings.h"
#include "e2e/host_fixture.h"
#include "http/http_downloader.h"

namespace test {
namespace {

// A folder's name says how the CDN treats it. The status 444 closes the connection without an answer.
constexpr char kBadFolders[] = R"(
    location ~ ^/403/ { return 403; }
    location ~ ^/500/ { return 500; }
    location ~ ^/closed/ { return 444; }
    location ~ ^/403-segment/3.ts { return 403; }
    location ~ ^/closed-segment/3.ts { return 444; }
    location ~ ^/slow/1.ts { limit_rate_after 64k; limit_rate 256; })";

// Relies on nothing listening on port 1 of the loopback address, so that connecting fails.
constexpr char kDeadUrl[] = "http://127.0.0.1:1/index.m3u8";

// Publishes one good video and copies of it that fail at a single segment. The tests put these
// URLs, alone or before a good one, into a task, read it as a player would, and compare the data,
// the host's messages and the access log.
class FailuresTest : public HostFixture {
 protected:
  FailuresTest() : HostFixture(kBadFolders) {
    for (const char* copy : {"403-segment", "404-segment", "closed-segment", "slow"}) {
      std::filesystem::copy(m_video.Folder(), m_www.Path(copy));
    }
    // No location rule covers this folder; the missing file makes nginx answer 404 by itself.
    std::filesystem::remove(m_www.Path("404-segment/3.ts"));
    // A refused connection counts as one that timed out.
    Init(R"("HttpConnectTimeout":300)");
  }

  // Kills nginx when a part of segment 1 has arrived.
  void CutInSegmentOne(int32_t task, Nginx& server) {
    // More bytes than segment 0 holds means that segment 1 has begun. Its /slow/ copy drops to 256
    // bytes a second after the first 64 KiB, which leaves time to stop the server in the middle.
    ASSERT_TRUE(WaitUntil([&] { return TaskNumber(task, "http") > std::ssize(m_video.Read(0)); }));
    server.Stop();
  }

  // Proves that the part received before the cut was kept: no logged answer for the segment may be
  // as long as the whole file. The answer that was cut is shorter and passes.
  void ExpectOnlyTheRestOfSegmentOne(const std::string& uri) {
    EXPECT_TRUE(WaitUntil([&] { return RequestCount(uri) > 0; }));
    for (const Nginx::Access& access : m_cdn.AccessLog()) {
      EXPECT_FALSE(access.uri == uri && access.bodyBytes >= std::ssize(m_video.Read(1))) << access.range;
    }
  }

  // Initialized before the constructor's body runs, which copies from its folder.
  const Video m_video = Publish("good");
};

TEST_F(FailuresTest, TheNextUrlTakesOverUnnoticed) {
  int number = 0;
  for (const std::string& bad : {std::string(kDeadUrl), UrlOf("403"), UrlOf("404"), UrlOf("500"), UrlOf("closed"),
                                 UrlOf("403-segment"), UrlOf("404-segment"), UrlOf("closed-segment")}) {
    SCOPED_TRACE(bad);
    ExpectToPlay(StartTask(ZRP2P_TASK_VOD, std::to_string(++number), bad + ";" + UrlOf("good")), m_video);
  }
  // The host hears nothing of a failure as long as a later URL delivers.
  EXPECT_TRUE(Messages().empty());
}

TEST_F(FailuresTest, TheLastUrlsFailureIsTheResultOfTheRead) {
  // With two URLs the last failure counts: 403 followed by 404 is reported as 404. `wParam` is the
  // number that the host's message carries as text.
  const struct {
    std::string urls;
    int32_t result;
    int32_t wParam;
  } cases[] = {
      {kDeadUrl, ZRP2P_ERR_DOWNLOAD, zrp2p::kHttpConnectTimeout},
      {UrlOf("403"), ZRP2P_ERR_HTTP_FORBIDDEN, 403},
      {UrlOf("403") + ";" + UrlOf("404"), ZRP2P_ERR_HTTP_NOT_FOUND, 404},
      {UrlOf("500"), ZRP2P_ERR_HTTP_STATUS, 500},
      {UrlOf("403-segment"), ZRP2P_ERR_HTTP_FORBIDDEN, 403},
      {UrlOf("404-segment"), ZRP2P_ERR_HTTP_NOT_FOUND, 404},
  };
  int number = 0;
  for (const auto& [urls, result, wParam] : cases) {
    SCOPED_TRACE(urls);
    const int32_t task = StartTask(ZRP2P_TASK_VOD, std::to_string(++number), urls);
    ASSERT_EQ(PlayUntilError(task, m_video), result);
    // `number` doubles as the count of tasks so far, so this demands exactly one message per
    // failed task.
    ASSERT_EQ(std::ssize(Messages()), number);
    EXPECT_EQ(Messages().back(), (HostMessage{task, ZRP2P_MSG_DOWNLOAD_ERROR, std::to_string(wParam)}));
  }
  // The host's answer to an error: a new task for the same video.
  ExpectToPlay(StartTask(ZRP2P_TASK_VOD, std::to_string(number), UrlOf("good")), m_video);
}

TEST_F(FailuresTest, AnotherServerFinishesASegmentThatWasCut) {
  // A server of its own over the same files, so that stopping it leaves m_cdn running for the
  // second URL.
  Nginx first(m_www.Path(), {.config = kBadFolders});
  const int32_t task = StartTask(ZRP2P_TASK_VOD, "film", first.Url("/slow/index.m3u8;") + UrlOf("good"));
  CutInSegmentOne(task, first);
  ExpectToPlay(task, m_video);
  ExpectOnlyTheRestOfSegmentOne("/good/1.ts");
  // Segment 0 came whole from the first server and must not be fetched again.
  EXPECT_EQ(RequestCount("/good/0.ts"), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(FailuresTest, ACutIsAnErrorUntilTheOnlyServerIsBack) {
  const int32_t task = StartTask(ZRP2P_TASK_VOD, "film", UrlOf("slow"));
  CutInSegmentOne(task, m_cdn);
  EXPECT_EQ(PlayUntilError(task, m_video), ZRP2P_ERR_DOWNLOAD);
  m_cdn.Start();
  // The same task recovers without being restarted. Reads may go on failing until the library has
  // asked the server again, hence the repeated attempts.
  EXPECT_TRUE(WaitUntil([&] { return PlayUntilError(task, m_video) == ZRP2P_OK; }));
  ExpectOnlyTheRestOfSegmentOne("/slow/1.ts");
}

// Bounds the requests from both sides: the library must keep trying, but no faster than its tick
// of one second, although each poll below asks for both tasks again.
TEST_F(FailuresTest, AServerThatFailsAtOnceIsAskedOncePerTickHoweverOftenThePlayerAsks) {
  const int32_t noPlaylist = StartTask(ZRP2P_TASK_VOD, "1", UrlOf("closed"));
  const int32_t noSegment = StartTask(ZRP2P_TASK_VOD, "2", UrlOf("closed-segment"));
  ASSERT_EQ(PlayUntilError(noPlaylist, m_video), ZRP2P_ERR_DOWNLOAD);
  ASSERT_EQ(PlayUntilError(noSegment, m_video), ZRP2P_ERR_DOWNLOAD);

  const auto counts = [&] {
    return std::array{RequestCount("/closed/"), RequestCount("/closed-segment/3"),
                      RequestCount("/closed-segment/index")};
  };
  // Taken before the first counts, while the elapsed time is read after the last ones, so the
  // measured time covers every counted request. After 4.3 seconds, for example, 4 + 2 = 6 requests
  // are allowed.
  const auto start = std::chrono::steady_clock::now();
  const auto before = counts();
  EXPECT_TRUE(WaitUntil([&] {
    API(ZRP2P_GetTsSize)(noPlaylist, "3.ts");
    API(ZRP2P_GetTsSize)(noSegment, "3.ts");
    return counts()[0] >= before[0] + 4 && counts()[1] >= before[1] + 2;
  }));
  const auto after = counts();
  // One for the tick that opens the time, and one for a request that was logged late.
  const auto allowed = (std::chrono::steady_clock::now() - start) / std::chrono::seconds(1) + 2;
  // Also covers the playlist of the task whose segment fails, which the wait above does not look
  // at.
  for (size_t i = 0; i < after.size(); ++i) EXPECT_LE(after[i] - before[i], allowed) << i;
}

}  // namespace
}  // namespace test
