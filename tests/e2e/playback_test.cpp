// Each kind of playback gives the source's bytes and the right messages.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "base/json.h"
#include "base/strings.h"
#include "e2e/host_fixture.h"
#include "e2e/support/live_origin.h"
#include "e2e/support/viewer.h"
#include "platform/file.h"

namespace test {
namespace {

using PlaybackTest = HostFixture;

TEST_F(PlaybackTest, ASeekSkipsTheMiddleAndASeekBackFetchesNothingTwice) {
  const Video video = Video::Synthesize(m_www.Path("film"), 60, {.seconds = 30, .size = 40'000});
  Init();
  const int32_t task = StartTask(ZRP2P_TASK_VOD, "film", UrlOf("film"));
  ExpectToPlay(task, video, 0, 3);
  ExpectToPlay(task, video, 55);
  ExpectToPlay(task, video, 1, 3);

  ASSERT_TRUE(WaitUntil([&] { return RequestCount("/film/59.ts") > 0; }));
  EXPECT_EQ(RequestCount("/film/40.ts"), 0);
  EXPECT_EQ(RequestCount("/film/1.ts"), 1);
  EXPECT_EQ(API(ZRP2P_GetTotalTime)(task), 1800);
  EXPECT_TRUE(Messages().empty());

  API(ZRP2P_StopTask)(task);
  char byte;
  EXPECT_EQ(Await([&] { return API(ZRP2P_ReadTsData)(task, "40.ts", 0, &byte, 1); }), ZRP2P_ERR_TASK_STOPPED);
  EXPECT_EQ(Messages(), (std::vector<HostMessage>{{task, ZRP2P_MSG_TASK_STOPPED, "-6"}}));
}

TEST_F(PlaybackTest, FollowsTheMovingPlaylistOfFfmpegToItsEnd) {
  constexpr int kLead = 6;
  const Video source = Video::Encode(m_www.Path("source"), 14, 1, 100);
  // ffmpeg is fed as the player goes on, so that the window leaves no player behind, however slow.
  const std::string feedPath = m_www.Path("feed");
  ASSERT_EQ(mkfifo(feedPath.c_str(), 0600), 0);
  Process ffmpeg({"ffmpeg",
                  "-nostdin",
                  "-v",
                  "error",
                  "-analyzeduration",
                  "500000",
                  "-f",
                  "mpegts",
                  "-i",
                  feedPath,
                  "-c",
                  "copy",
                  "-f",
                  "hls",
                  "-hls_time",
                  "1",
                  "-hls_list_size",
                  std::to_string(kLead + 1),
                  "-hls_segment_filename",
                  m_www.Path("%d.ts"),
                  m_www.Path("news.m3u8")});
  std::ofstream feed(feedPath, std::ios::binary);
  int fed = 0;
  const auto feedUpTo = [&](int end) {
    while (fed < std::min(end, source.Count())) feed << AsText(source.Read(fed++)) << std::flush;
    if (fed == source.Count() && feed.is_open()) feed.close();
  };
  feedUpTo(kLead);
  ASSERT_TRUE(WaitUntil([&] { return std::ifstream(m_www.Path("news.m3u8")).is_open(); }));

  Init(R"("M3u8UpdateInterval":1)");
  const int32_t task = StartTask(ZRP2P_TASK_LIVE, "", m_cdn.Url("/news.m3u8"));
  for (int sequence = 0; sequence < source.Count(); ++sequence) {
    feedUpTo(sequence + kLead);
    ASSERT_TRUE(WaitUntil([&] { return std::ranges::count(SequencesOf(ReadPlaylist(task)), sequence) == 1; }));
    ASSERT_EQ(Difference(ReadSegment(task, sequence), ReadFile(m_www.Path(Video::SegmentName(sequence)))), "");
  }
  EXPECT_TRUE(WaitUntil([&] { return Contains(ReadPlaylist(task), "#EXT-X-ENDLIST"); }));
  EXPECT_EQ(ffmpeg.Wait(), 0);
  EXPECT_NE(SequencesOf(ReadText(m_www.Path("news.m3u8"))).at(0), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(PlaybackTest, ThePlayerJoinsABroadcastThatListsCheckCodesAndEndsWithIt) {
  const Video video = Video::Synthesize(m_www.Path("tv"), 12, {.seconds = 1, .size = 70'000});
  LiveOrigin origin(video, {.window = 3, .initial = 8, .checkCodes = true});
  Viewer viewer(R"({"M3u8UpdateInterval":1})");
  viewer.Start({"--live", "--pace", "0", m_cdn.Url("/tv/live.m3u8?HLSP2P=1")});
  ASSERT_TRUE(WaitUntil([&] { return viewer.StreamSize() > 0; })) << viewer.Output();
  origin.Advance(2);
  origin.End();
  EXPECT_TRUE(viewer.Wait().Succeeded()) << viewer.Output();
  EXPECT_EQ(viewer.DifferenceFrom(video, 5, 10), "");
}

TEST_F(PlaybackTest, ThePlayerFollowsABroadcastThatStartsAgainWithLowerNumbers) {
  const Video video = Video::Synthesize(m_www.Path("tv"), 14, {.seconds = 1, .size = 20'000});
  const auto broadcast = [&](int first, const char* end) {
    std::string text = Format("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:%d\n", first);
    for (int sequence = first; sequence < first + 4; ++sequence) text += Format("#EXTINF:1,\n%d.ts\n", sequence);
    ASSERT_EQ(platform::WriteFileAtomically(m_www.Path("tv/live.m3u8"), AsBytes(text + end)), 0);
  };
  broadcast(10, "");
  // The segments that the old numbers held go once they are two seconds unread.
  Viewer viewer(R"({"MaxTsUnreadTime":2000})");
  viewer.Start({"--live", "--pace", "0", m_cdn.Url("/tv/live.m3u8")});
  ASSERT_TRUE(WaitUntil([&] { return viewer.StreamSize() == std::ssize(video.Join(10, 14)); })) << viewer.Output();
  broadcast(0, "#EXT-X-ENDLIST\n");
  EXPECT_TRUE(viewer.Wait().Succeeded()) << viewer.Output();
  EXPECT_EQ(Difference(viewer.Stream(), video.Join({10, 11, 12, 13, 0, 1, 2, 3})), "");
}

TEST_F(PlaybackTest, ALoopJoinsItsVideosAndItsAdvertInOnePlaylist) {
  const struct {
    std::string name;
    ZRP2P_TaskType type;
    int32_t message;
  } parts[] = {{"first", ZRP2P_TASK_LOOP, ZRP2P_MSG_LOOP_VIDEO_STARTED},
               {"advert", ZRP2P_TASK_LOOP_ADVERT, ZRP2P_MSG_LOOP_ADVERT_STARTED},
               {"second", ZRP2P_TASK_LOOP, ZRP2P_MSG_LOOP_VIDEO_STARTED}};
  // Above the loop's whole length, so that each part is fetched whole whenever the ticks fall.
  Init(R"("VodEmergencyTimeMax":200,"VodSafePlayTimeMax":200)");
  std::vector<Bytes> segments;
  std::vector<HostMessage> expected;
  for (const auto& [name, type, message] : parts) {
    const Video video = Publish(name);
    for (int i = 0; i < video.Count(); ++i) segments.push_back(video.Read(i));
    const int32_t task = StartTask(type, name, UrlOf(name));
    expected.insert(expected.end(), {{task, message, name}, {task, ZRP2P_MSG_LOOP_DOWNLOADED, name}});
    ASSERT_TRUE(WaitUntil([&] { return TaskNumber(task, "http") == video.TotalBytes(); }));
  }

  const int32_t loop = API(ZRP2P_GetLoopID)(0);
  for (int sequence = 0; sequence < std::ssize(segments); ++sequence) {
    const std::string playlist = ReadPlaylist(loop);
    EXPECT_EQ(std::ranges::count(SequencesOf(playlist), sequence), 1) << playlist;
    EXPECT_FALSE(Contains(playlist, "#EXT-X-ENDLIST"));
    if (sequence == 4) {
      EXPECT_TRUE(Contains(playlist, "4.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:10.000,\n5.ts")) << playlist;
    }
    ASSERT_EQ(Difference(ReadSegment(loop, sequence), segments[sequence]), "") << sequence;
    // A video is called complete only once the player has a position in it.
    if (sequence % 5 == 0) {
      ASSERT_TRUE(AwaitMessage(expected[2 * (sequence / 5) + 1]));
    }
  }
  EXPECT_EQ(API(ZRP2P_GetTsSize)(loop, "15.ts"), ZRP2P_ERR_NO_LOOP_TASK);
  EXPECT_TRUE(std::ranges::is_permutation(Messages(), expected)) << testing::PrintToString(Messages());
}

TEST_F(PlaybackTest, PlaybackTakesOverWhatWasPreparedDuringAnAdvert) {
  const Video advert = Publish("advert");
  const Video film = Video::Synthesize(m_www.Path("film"), 12, {.seconds = 10, .size = 40'000});
  Init();
  const int32_t advertTask = StartTask(ZRP2P_TASK_ADVERT, "advert", UrlOf("advert"));
  const int32_t prepare = StartTask(ZRP2P_TASK_PREPARE, "film", UrlOf("film"));
  ExpectToPlay(advertTask, advert);
  ASSERT_TRUE(AwaitMessage({advertTask, ZRP2P_MSG_ADVERT_DOWNLOADED, "advert"}));
  ASSERT_TRUE(WaitUntil([&] { return API(ZRP2P_GetCurrentBufferTime)(prepare) >= 30; }));
  EXPECT_EQ(RequestCount("/film/4.ts"), 0);

  const int32_t playback = StartTask(ZRP2P_TASK_VOD, "film", UrlOf("film"));
  EXPECT_GE(API(ZRP2P_GetCurrentBufferTime)(playback), 30);
  EXPECT_EQ(API(ZRP2P_NewTaskByUrl)(0, 0, ZRP2P_TASK_PREPARE, "film", "1", UrlOf("film").c_str()), -1);
  // A host gives up the id that it no longer needs.
  API(ZRP2P_DelTask)(prepare);
  ExpectToPlay(playback, film);
  EXPECT_EQ(TaskNumber(playback, "http"), film.TotalBytes());
  EXPECT_EQ(RequestCount("/film/0.ts"), 1);
  EXPECT_EQ(Messages().size(), 1u);
}

TEST_F(PlaybackTest, StopsStartsAndNewUrlsTakeEffectInTheOrderGiven) {
  const Video video = Publish("film");
  Init();
  const int32_t task = StartTask(ZRP2P_TASK_VOD, "film", UrlOf("gone"));
  for (const char* name : {"gone", "gone", "film"}) {
    API(ZRP2P_StopTask)(task);
    API(ZRP2P_SetTaskUrl)(task, UrlOf(name).c_str());
    API(ZRP2P_StartTask)(task);
  }
  ExpectToPlay(task, video);

  // The same for a task that is reused.
  const Video other = Publish("other");
  API(ZRP2P_StopTask)(API(ZRP2P_NewTaskByUrl)(0, 0, ZRP2P_TASK_VOD, "other", "1", UrlOf("gone").c_str()));
  ExpectToPlay(StartTask(ZRP2P_TASK_VOD, "other", UrlOf("other")), other);
}

TEST_F(PlaybackTest, TheTaskInformationIsJsonWhateverTheKeyHolds) {
  Init();
  const std::string key = R"(a","http":7,"b\)";
  const int32_t task = API(ZRP2P_NewTask)(key.c_str(), nullptr, m_cdn.Url("/tv").c_str(), ZRP2P_TASK_LIVE, 0, 0);
  char json[1024];
  ASSERT_EQ(API(ZRP2P_GetTaskInfoEx)(task, 0, json, sizeof(json)), 1);
  EXPECT_EQ(zrp2p::JsonGetString(zrp2p::ParseJson(json).get(), "keyID", ""), key);
}

class VideoInfoTest : public HostFixture {
 protected:
  static std::string Document(int downloadType, const std::string& keyId, const std::string& cdns) {
    return Format("<root><s>o</s><dltype>%d</dltype><vl><vi><keyid>%s</keyid><ct>600</ct><ul>%s</ul></vi></vl></root>",
                  downloadType, keyId.c_str(), cdns.c_str());
  }

  // For download type 3.
  std::string Cdn(const std::string& name) const {
    return "<ui><url>" + m_cdn.Url("/" + name + "/") +
           "</url><vt>1</vt><hls><pt>index.m3u8?v=4</pt><hk>sesame</hk></hls></ui>";
  }

  int32_t StartFrom(const std::string& document) {
    const int32_t task = API(ZRP2P_NewTaskByVinfo)(0, 0, ZRP2P_TASK_VOD, "film", "1", document.c_str());
    EXPECT_EQ(API(ZRP2P_StartTask)(task), 1);
    return task;
  }

  const Video m_video = Publish("film");
};

TEST_F(VideoInfoTest, TheHlsKeyReachesEveryCdnAndNeverTheLog) {
  API(ZRP2P_SetUserData)("app_private_key", "sesame");
  Init();
  const std::string document = Document(3, "film.1", Cdn("gone") + Cdn("film"));
  ExpectToPlay(StartFrom(document), m_video);
  for (const char* name : {"gone", "film"}) {
    const auto asked = std::ranges::count_if(m_cdn.AccessLog(), [&](const Nginx::Access& access) {
      return access.uri.starts_with(Format("/%s/index.m3u8?cdncode=%%2F", name)) &&
             access.uri.ends_with("%2F&v=4&hlskey=sesame&sdtfrom=v5000&cost=low");
    });
    EXPECT_EQ(asked, 1) << name;
  }

  // The documents that fail are logged whole.
  for (const std::string& bad : {document.substr(0, document.find("</hk>")), Document(5, "film.1", Cdn("film")),
                                 "<root><s>f</s><em>80</em>" + Cdn("film") + "</root>"}) {
    EXPECT_LT(API(ZRP2P_NewTaskByVinfo)(7, 0, ZRP2P_TASK_VOD, "film", "1", bad.c_str()), 0);
  }
  EXPECT_EQ(Messages(),
            (std::vector<HostMessage>{{7, ZRP2P_MSG_VINFO_UNPARSABLE, "0"}, {7, ZRP2P_MSG_VINFO_FAILED, "80"}}));
  EXPECT_TRUE(Contains(Log(), "hlskey="));
  EXPECT_FALSE(Contains(Log(), "sesame"));
}

TEST_F(VideoInfoTest, ThePlaylistInADocumentIsThereBeforeTheTaskStarts) {
  Init();
  const std::string playlist = ReadText(m_www.Path("film/index.m3u8"));
  const std::string document =
      Document(8, "film.1", "<ui><url>" + UrlOf("film") + "?v=4</url></ui><m3u8>" + playlist + "</m3u8>");
  const int32_t task = API(ZRP2P_NewTaskByVinfo)(0, 0, ZRP2P_TASK_VOD, "film", "1", document.c_str());
  EXPECT_EQ(std::ssize(SequencesOf(ReadPlaylist(task))), m_video.Count());
  EXPECT_TRUE(m_cdn.AccessLog().empty());
  API(ZRP2P_StartTask)(task);
  ExpectToPlay(task, m_video);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(VideoInfoTest, AVideoAskedForByIdIsStartedFromTheCallbackAndBeginsAtItsStartTime) {
  m_onMessage = [&](const HostMessage& message) { EXPECT_EQ(API(ZRP2P_StartTask)(message.taskId), 1); };
  Init();
  const std::string document = Document(3, "film.1", Cdn("film"));
  const int32_t task = API(ZRP2P_StartPlayByVid)(3, "film", "1", 0, 25, 0, ZRP2P_TASK_VOD, 0);
  API(ZRP2P_SetVInfoXml)(task, document.c_str(), 0);
  EXPECT_EQ(Messages(), (std::vector<HostMessage>{{task, ZRP2P_MSG_VINFO_READY, document}}));
  ExpectToPlay(task, m_video, 2);
  EXPECT_EQ(RequestCount("/film/1.ts"), 0);
}

}  // namespace
}  // namespace test
