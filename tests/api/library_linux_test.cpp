// The library's file, its package, its log, and the example player.
#include <csignal>
#include <filesystem>
#include <set>
#include <thread>

#include "api/api_fixture.h"
#include "base/paths.h"
#include "support/process_linux.h"

namespace test {
namespace {

using LinuxLibraryTest = ApiFixture;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != text.npos; }

TEST_F(LinuxLibraryTest, ExportsNothingElse) {
  const RunResult symbols = test::Run({"nm", "-D", "--defined-only", "--just-symbols", BuildPath("libhlsmesh.so")});
  const std::vector<std::string> found = zrp2p::SplitString(symbols.output, "\n");
  std::set<std::string> expected;
  for (const std::string& name : PublishedNames()) expected.insert(PlainName(name));
  EXPECT_EQ(std::set(found.begin(), found.end()), expected);
}

TEST_F(LinuxLibraryTest, UninitLeavesNoThreadAndNoOpenFile) {
  const auto count = [](const char* folder) {
    return std::ranges::distance(std::filesystem::directory_iterator(folder));
  };
  // A sanitizer starts a thread of its own with the first one.
  std::jthread([] {}).join();
  const auto threads = count("/proc/self/task");
  const auto files = count("/proc/self/fd");

  SetVideoDir();
  API(ZRP2P_Init)(nullptr);
  EXPECT_EQ(Play(NewTask(ZRP2P_TASK_OFFLINE_DOWNLOAD)), m_video);
  API(ZRP2P_Uninit)();
  m_library.reset();
  // The CDN's side of the connections takes a moment.
  EXPECT_TRUE(WaitUntil([&] { return count("/proc/self/task") <= threads && count("/proc/self/fd") <= files; }));
}

TEST_F(LinuxLibraryTest, TheLogTakesTheHostsLinesButNoSecretAndGoesOnAfterARestart) {
  m_library.reset();
  zrp2p::CreateDirectoryRecursive(AppDataPath("Log"));
  m_library.emplace();
  API(ZRP2P_Log)(ZRP2P_LOG_WARN, "host", "100%s");
  API(ZRP2P_SetUserData)("app_private_key", "sesame");
  const std::string tooLong = m_videoDir.Path("d") + std::string(1019 - m_videoDir.Path().size() - 1, '/') + "d";
  API(ZRP2P_SetUserData)("video_dir", tooLong.c_str());
  API(ZRP2P_Init)(nullptr);
  const std::string xml = "<r><s>o</s><dltype>3</dltype><vl><vi><keyid>k</keyid><ul><ui><url>" + m_url +
                          "</url><vt/><hls><pt>?a</pt><hk>sesame</hk></hls></ui></ul></vi></vl></r>";
  EXPECT_EQ(Play(API(ZRP2P_NewTaskByVinfo)(0, 0, ZRP2P_TASK_VOD, "v", "1", xml.c_str())), m_video);
  API(ZRP2P_Uninit)();

  const std::string log = ReadText(std::filesystem::directory_iterator(AppDataPath("Log"))->path());
  EXPECT_TRUE(Contains(log, "[WARN] [host] 100%s\n"));
  EXPECT_TRUE(Contains(log, "directory is longer than"));
  EXPECT_TRUE(std::filesystem::is_empty(m_videoDir.Path()));
  EXPECT_TRUE(log.ends_with("byebye !!!\n"));
  EXPECT_FALSE(Contains(log, "sesame"));

  // A restarted library goes on writing after what it wrote before.
  API(ZRP2P_Init)(nullptr);
  API(ZRP2P_Log)(ZRP2P_LOG_WARN, "host", "again");
  API(ZRP2P_Uninit)();
  const std::string longer = ReadText(std::filesystem::directory_iterator(AppDataPath("Log"))->path());
  EXPECT_TRUE(longer.starts_with(log));
  EXPECT_TRUE(Contains(longer.substr(log.size()), "[WARN] [host] again\n"));
}

TEST_F(LinuxLibraryTest, AHostFindsTheInstalledPackage) {
  const TempDir dir;
  const std::string flags = *SANITIZERS ? "-fsanitize=" SANITIZERS : "";
  const std::vector<std::string> steps[] = {
      {CMAKE_PROGRAM, "--install", BuildPath(""), "--prefix", dir.Path("prefix")},
      {CMAKE_PROGRAM, "-GNinja", "-S", C_HOST_SOURCE_DIR, "-B", dir.Path("build"),
       "-DCMAKE_PREFIX_PATH=" + dir.Path("prefix"), "-DCMAKE_C_FLAGS=" + flags},
      {CMAKE_PROGRAM, "--build", dir.Path("build")},
      {dir.Path("build/c_host"), m_url, m_videoDir.Path()},
  };
  for (const auto& step : steps) {
    const RunResult result = test::Run(step);
    ASSERT_EQ(result.exitCode, 0) << result.output;
  }
}

TEST_F(LinuxLibraryTest, TheReadmesExampleSavesAVideoOrSaysWhyNot) {
  const std::string output = m_videoDir.Path("saved.ts");
  const auto run = [&](const std::string& url, const char* vid) {
    return test::Run({BuildPath("readme_example"), url, vid, m_videoDir.Path(), output});
  };
  EXPECT_EQ(run(m_url, "video").exitCode, 0);
  EXPECT_EQ(ReadFile(output), m_video);

  const RunResult missing = run(m_cdn.Url("/missing.m3u8"), "missing");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_TRUE(Contains(missing.output, "error -10")) << missing.output;
}

class PlayerTest : public ApiFixture {
 protected:
  // The arguments are in the shell's syntax.
  RunResult RunPlayer(const std::string& arguments) {
    return test::Run({"sh", "-c", "\"$0\" " + arguments, BuildPath("hlsmesh_player")});
  }

  const std::string m_output = m_videoDir.Path("stream.ts");
};

TEST_F(PlayerTest, APipeCarriesTheStreamAndNothingElse) {
  const RunResult result = RunPlayer("--pace 0 --output - " + m_url + " | cat >" + m_output);
  EXPECT_EQ(ReadFile(m_output), m_video);
  EXPECT_TRUE(Contains(result.output, "summary result=ok segments=3 played_bytes=60003 cdn_bytes=60003 peer_bytes=0"))
      << result.output;
}

TEST_F(PlayerTest, ADownloadPlaysOfflineWithASeek) {
  EXPECT_EQ(RunPlayer("--download --vid v " + m_url).exitCode, 0);
  m_cdn.Hold(true);
  EXPECT_EQ(RunPlayer("--offline --vid v --pace 0 --start 25 --seek 30:0 --output " + m_output).exitCode, 0);
  Bytes expected(m_video.end() - 20'002, m_video.end());
  expected.insert(expected.end(), m_video.begin(), m_video.end());
  EXPECT_EQ(ReadFile(m_output), expected);
}

TEST_F(PlayerTest, ItSaysWhatFailed) {
  const struct {
    std::string arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {"--help", 0, "Usage:"},
      {"--pace fast " + m_url, 2, "--pace needs a number"},
      {m_cdn.Url("/missing.m3u8"), 1, "404"},
      {"--download " + m_cdn.Url("/missing.m3u8"), 1, "404"},
      {"--offline --vid never", 1, "not stored"},
      {"--output /dev/full " + m_url, 1, "cannot write /dev/full"},
      // The library would retry these until the time-out, or take its defaults in silence.
      {"https" + m_url.substr(4), 2, "is no http:// URL"},
      {"video.m3u8", 2, "\"video.m3u8\" is no http:// URL"},
      {"--config '{bad json' " + m_url, 2, "--config needs a JSON object"},
      {"--download --output " + m_output + " " + m_url, 2, "--output"},
      {"--serve --output " + m_output, 2, "--serve takes no URL and writes nothing"},
      {"http://127.0.0.1:65536/video.m3u8", 2, "a port of 1 to 65535"},
      {"--config / " + m_url, 2, "cannot read the configuration /"},
      {"--config '{\"a\": \"\\x\"}' " + m_url, 2, "--config needs a JSON object"},
      {"--live --download " + m_url, 2, "--download and another mode"},
      {"--download --start 30 " + m_url, 2, "cannot seek"},
      {"--timeout 0 " + m_url, 2, "--timeout needs a number above 0"},
  };
  for (const auto& [arguments, exitCode, message] : cases) {
    const RunResult result = RunPlayer(arguments);
    EXPECT_EQ(result.exitCode, exitCode) << arguments;
    EXPECT_TRUE(Contains(result.output, message)) << result.output;
  }
  EXPECT_FALSE(std::filesystem::exists(m_output));
}

// The time-out counts from the last data, and a live stream goes on past the segments that it has lost.
TEST_F(PlayerTest, ItWaitsWhileDataComesAndPlaysOnPastLostLiveSegments) {
  using services::WebReply;
  // In pieces of 1000 bytes, with a pause before each.
  const auto paced = [](WebReply reply, int32_t pauseMs) {
    reply.pieceSize = 1000;
    reply.pauseMs = pauseMs;
    return reply;
  };
  const WebReply slowRefusal = paced(WebReply::Status(404), 400);
  // Two live streams of one-second segments, held whole by the CDN from the start. A lost segment answers 404.
  std::vector<Bytes> segments;
  for (const char* stream : {"live", "gone"}) {
    std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < 8; ++i) playlist += Format("#EXTINF:1,\n%s%d.ts\n", stream, i);
    m_cdn.Serve(Format("/%s.m3u8", stream), playlist + "#EXT-X-ENDLIST\n");
  }
  for (int i = 0; i < 8; ++i) segments.push_back(RandomBytes(10'000, 100 + i));
  for (const int i : {0, 1, 6, 7}) m_cdn.Serve(Format("/live%d.ts", i), segments[i]);
  m_cdn.Serve("/gone0.ts", segments[0]);
  const auto join = [&](std::initializer_list<int> sequences) {
    Bytes joined;
    for (const int i : sequences) joined.insert(joined.end(), segments[i].begin(), segments[i].end());
    return joined;
  };

  const struct {
    std::string arguments;
    // The first request for each path gets its reply.
    std::vector<std::pair<std::string, WebReply>> replies;
    int exitCode;
    std::string message;
    Bytes output;
  } cases[] = {
      // Segment 6 comes late, while a refusal of the four before it is the live task's last error.
      {"--live --pace 0 " + m_cdn.Url("/live.m3u8"),
       {{"/live6.ts", paced(WebReply::Status(200, AsText(segments[6])), 50)}},
       0,
       "summary result=ok segments=4",
       join({0, 1, 6, 7})},
      // Part 1 takes two seconds to come, steadily.
      {"--pace 0 --timeout 1 " + m_url,
       {{"/part1.ts", paced(WebReply::Status(200, AsText(RandomBytes(20'001, 1))), 100)}},
       0,
       "summary result=ok segments=3",
       m_video},
      // Lost segments are no data: the time-out runs on from segment 0 while each refusal takes its time.
      {"--live --pace 0 --timeout 1 " + m_cdn.Url("/gone.m3u8"),
       {{"/gone1.ts", slowRefusal},
        {"/gone2.ts", slowRefusal},
        {"/gone3.ts", slowRefusal},
        {"/gone4.ts", slowRefusal},
        {"/gone5.ts", slowRefusal}},
       1,
       "timed out waiting for",
       join({0})},
      {"--live " + m_cdn.Url("/missing.m3u8"), {}, 1, "cannot get the playlist: the server answered 404", {}},
  };
  for (const auto& [arguments, replies, exitCode, message, output] : cases) {
    SCOPED_TRACE(arguments);
    for (const auto& [path, reply] : replies) m_cdn.Script(path, {reply});
    const RunResult result = RunPlayer("--output " + m_output + " " + arguments);
    EXPECT_EQ(result.exitCode, exitCode);
    EXPECT_TRUE(Contains(result.output, message)) << result.output;
    const Bytes played = ReadFile(m_output);
    EXPECT_TRUE(played == output) << played.size() << " bytes played, not " << output.size();
  }
}

TEST_F(PlayerTest, CtrlCEndsItCleanly) {
  m_cdn.Hold(true);
  Process player({BuildPath("hlsmesh_player"), m_url}, {.outputPath = m_output});
  ASSERT_TRUE(WaitUntil([&] { return m_cdn.RequestCount("/video.m3u8") > 0; }));
  player.Signal(SIGINT);
  EXPECT_EQ(player.Wait(), 0);
  EXPECT_TRUE(Contains(ReadText(m_output), "summary result=interrupted"));
}

}  // namespace
}  // namespace test
