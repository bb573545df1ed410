// What the exports make of their arguments.
#include <atomic>

#include "api/api_fixture.h"
#include "services/stand_ins.h"

namespace test {
namespace {

class ExportsTest : public ApiFixture {
 protected:
  // "refused" when there is no task.
  std::string KeyOf(int32_t taskId) {
    ZRP2P_TaskInfo info{sizeof(info)};
    return API(ZRP2P_GetTaskInfo)(taskId, &info) ? info.keyId : "refused";
  }
};

TEST_F(ExportsTest, TheKeyComesFromTheUrlOrTheVideosName) {
  const std::string longest(56, 'v');
  const struct {
    ZRP2P_TaskType type;
    std::string vid, format, urls, key;
  } cases[] = {
      {ZRP2P_TASK_VOD, "v", "1", "http://a.invalid/p;http://b.invalid/p?keyid=second", "v.1.hls"},
      {ZRP2P_TASK_LOOP, "v", "1", ";http://a.invalid/p?KeyID=k.2&x=1", "k.2.hls"},
      {ZRP2P_TASK_ADVERT, "ad", "1", "http://a.invalid/p?keyid=k", "ad.1.hls"},
      {ZRP2P_TASK_ADVERT, "", "1", "http://a.invalid/p?vids=x|y&defn=hd&", "x_y.hd.hls"},
      {ZRP2P_TASK_ADVERT, "", "", "abc", "900150983cd24fb0d6963f7d28e17f72..hls"},
      {ZRP2P_TASK_LIVE, "v", "", "http://a.invalid/news.m3u8?Stream_ID=a/b&x", "a/b"},
      {ZRP2P_TASK_LIVE, "v", "", "http://a.invalid/tv/news.M3U8?x=1", "news"},
      {ZRP2P_TASK_LIVE, "v", "", "http://a.invalid/news", "v"},
      {ZRP2P_TASK_VOD, longest, "1", "http://a.invalid/p", longest + ".1.hls"},
      {ZRP2P_TASK_VOD, longest, "10", "http://a.invalid/p", "refused"},
      {ZRP2P_TASK_VOD, "v", "1", "http://a.invalid/p?keyid=../up", "refused"},
      {ZRP2P_TASK_OFFLINE_DOWNLOAD, "c:v", "1", "http://a.invalid/p", "refused"},
      {ZRP2P_TASK_VOD, "v", "1", "", "refused"},
  };
  API(ZRP2P_Init)(nullptr);
  for (const auto& [type, vid, format, urls, key] : cases) {
    EXPECT_EQ(KeyOf(API(ZRP2P_NewTaskByUrl)(0, 0, type, vid.c_str(), format.c_str(), urls.c_str())), key) << urls;
  }

  const int32_t live = API(ZRP2P_NewTask)("program", nullptr, "http://a.invalid/p?STREAM_ID=s", ZRP2P_TASK_VOD, 0, 0);
  EXPECT_EQ(live / 100000, 1);
  EXPECT_EQ(API(ZRP2P_GetTaskType)(live), ZRP2P_TASK_LIVE);
  EXPECT_EQ(KeyOf(live), "program");
  EXPECT_EQ(API(ZRP2P_NewTaskByUrl)(77, 0, ZRP2P_TASK_HOT_SPOT, "hot", "1", "url"), 77);
  EXPECT_EQ(API(ZRP2P_StartTask)(77), 0);
}

TEST_F(ExportsTest, ATaskStartedByVideoIdPlaysAndHandsItsDocumentToTheNext) {
  const std::string xml = "<r><s>o</s><dltype>3</dltype><vl><vi><keyid>v.1</keyid><ct>600</ct><ul><ui><url>" +
                          m_cdn.Url("/") + "</url><vt/><hls><pt>video.m3u8?a=1</pt></hls></ui></ul></vi></vl></r>";
  std::vector<std::string> documents;
  const ZRP2P_Callback collect = [](uintptr_t list, int32_t, int32_t message, uintptr_t text, uintptr_t) ZRP2P_CALL {
    if (message != ZRP2P_MSG_VINFO_READY) return;
    reinterpret_cast<std::vector<std::string>*>(list)->emplace_back(reinterpret_cast<const char*>(text));
  };
  API(ZRP2P_SetCallbackFunc)(collect, reinterpret_cast<uintptr_t>(&documents));
  API(ZRP2P_Init)(nullptr);

  const int32_t first = API(ZRP2P_StartPlayByVid)(0, "v", "1", 0, 0, 0, ZRP2P_TASK_VOD, 0);
  EXPECT_EQ(API(ZRP2P_GetTaskType)(first), -1);
  API(ZRP2P_SetVInfoXml)(first, xml.c_str(), 0);
  const int32_t second = API(ZRP2P_StartPlayByVid)(0, "v", "1", 0, 0, 0, ZRP2P_TASK_VOD, 0);
  EXPECT_EQ(documents, std::vector(2, xml));
  EXPECT_EQ(Play(second), m_video);

  std::string buffer(xml.size() + 1, '?');
  const auto size = static_cast<int32_t>(xml.size());
  int32_t length = 0;
  EXPECT_EQ(API(ZRP2P_GetTaskVinfo)(first, buffer.data(), size, &length), ZRP2P_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(API(ZRP2P_GetTaskVinfo)(first, buffer.data(), length + 1, &length), size);
  EXPECT_EQ(buffer.c_str(), xml);
}

TEST_F(ExportsTest, NullAndNonsenseArgumentsAreRefused) {
  API(ZRP2P_Init)(nullptr);
  const int32_t taskId = API(ZRP2P_NewTaskByUrl)(0, 0, ZRP2P_TASK_VOD, nullptr, nullptr, m_url.c_str());
  ASSERT_EQ(Play(taskId), m_video);
  char buffer[16];
  EXPECT_EQ(API(ZRP2P_GetM3U8)(taskId, nullptr, 1), -1);
  EXPECT_EQ(API(ZRP2P_GetM3U8)(taskId, buffer, sizeof(buffer)), ZRP2P_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(API(ZRP2P_GetTsSize)(taskId, nullptr), -1);
  EXPECT_EQ(API(ZRP2P_ReadTsData)(taskId, "0.ts", 0, buffer, -1), -1);
  EXPECT_EQ(API(ZRP2P_ReadTsData)(taskId, "0.ts", -1, buffer, 1), ZRP2P_ERR_OUT_OF_RANGE);
  EXPECT_EQ(API(ZRP2P_ReadTsData)(taskId, "0.ts", INT32_MAX, buffer, 1), ZRP2P_ERR_OUT_OF_RANGE);
  EXPECT_EQ(API(ZRP2P_GetTaskInfo)(taskId, nullptr), 0);
  EXPECT_EQ(API(ZRP2P_GetTaskVinfo)(taskId, buffer, 1, nullptr), ZRP2P_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(API(ZRP2P_NewTaskByVinfo)(0, 0, 0, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(API(ZRP2P_StartPlayByVid)(0, nullptr, "1", 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(API(ZRP2P_RemoveOfflineCache)("v", nullptr, 0), ZRP2P_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(API(ZRP2P_SetTaskUrl)(taskId, nullptr), 0);
  EXPECT_EQ(API(ReportFileID)(nullptr, 5, nullptr, -5), 0);
  API(ZRP2P_SetUserData)("video_dir", nullptr);
  API(ZRP2P_SetConfig)(0, nullptr);
  API(ZRP2P_CloseRequest)(taskId, nullptr);
  API(ZRP2P_ClearM3u8)(nullptr);
  API(ZRP2P_Log)(ZRP2P_LOG_INFO, nullptr, "%n");
}

TEST_F(ExportsTest, ATaskKeepsWhatTheHostSaysOfIt) {
  API(ZRP2P_Init)(nullptr);
  const int32_t paid = NewTask(ZRP2P_TASK_VOD, "paid");
  const int32_t unpaid = NewTask(ZRP2P_TASK_VOD, "unpaid");
  API(ZRP2P_SetIsCharge)(paid, 256);
  API(ZRP2P_ClearChargeVideoInfo)();
  EXPECT_EQ(KeyOf(paid), "refused");

  API(ZRP2P_SetGlobalErrorCode)(unpaid, 42);
  EXPECT_EQ(API(ZRP2P_GetGlobalErrorCode)(unpaid), 42);

  int32_t told = 0;
  const ZRP2P_Callback note = [](uintptr_t out, int32_t, int32_t message, uintptr_t, uintptr_t)
                                  ZRP2P_CALL { *reinterpret_cast<int32_t*>(out) = message; };
  API(ZRP2P_SetTaskCallback)(unpaid, note, reinterpret_cast<uintptr_t>(&told));
  API(ZRP2P_StopTask)(unpaid);
  char buffer[16];
  EXPECT_EQ(API(ZRP2P_GetM3U8)(unpaid, buffer, sizeof(buffer)), ZRP2P_ERR_TASK_STOPPED);
  EXPECT_EQ(told, ZRP2P_MSG_TASK_STOPPED);
}

TEST_F(ExportsTest, TheBufferCountsFromTheSegmentThatThePlayerReads) {
  m_cdn.Script("/part0.ts", std::vector<services::WebReply>(100));  // never answered
  API(ZRP2P_Init)(nullptr);
  const int32_t taskId = NewTask(ZRP2P_TASK_VOD);
  API(ZRP2P_StartTask)(taskId);
  char playlist[1024];
  ASSERT_TRUE(WaitUntil([&] { return API(ZRP2P_GetM3U8)(taskId, playlist, sizeof(playlist)) > 0; }));
  int32_t size = 0;
  ASSERT_TRUE(WaitUntil([&] { return (size = API(ZRP2P_GetTsSize)(taskId, "2.ts")) > 0; }));
  Bytes segment(size);
  ASSERT_TRUE(WaitUntil([&] { return API(ZRP2P_ReadTsData)(taskId, "2.ts", 0, segment.data(), size) == size; }));

  EXPECT_EQ(API(ZRP2P_GetCurrentBufferTime)(taskId), 10);
  EXPECT_EQ(API(ZRP2P_GetCurrentBufferSize)(taskId), size);
  EXPECT_EQ(std::tuple(TaskNumber(taskId, "playableTsNum"), TaskNumber(taskId, "playableTime")), std::tuple(1, 10));
}

TEST_F(ExportsTest, AReadBeforeTheDataIsNoError) {
  for (int i = 0; i < kSegments; ++i) m_cdn.Script(Format("/part%d.ts", i), std::vector<services::WebReply>(100));
  API(ZRP2P_Init)(nullptr);
  const int32_t taskId = NewTask(ZRP2P_TASK_VOD);
  API(ZRP2P_StartTask)(taskId);
  char buffer[1024];
  ASSERT_TRUE(WaitUntil([&] { return API(ZRP2P_GetM3U8)(taskId, buffer, sizeof(buffer)) > 0; }));
  EXPECT_EQ(API(ZRP2P_ReadTsData)(taskId, "0.ts", 0, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(TaskNumber(taskId, "offlineErrorCode"), 0);
}

TEST_F(ExportsTest, AMobileHostCanPauseDownloadsOnAMeteredNetwork) {
  API(ZRP2P_Init)(R"({"Platform": 10303})");
  API(ZRP2P_PushEvent)(ZRP2P_EVENT_NETWORK_METERED);
  API(ZRP2P_PushEvent)(ZRP2P_EVENT_METERED_DOWNLOAD_PAUSE);
  const int32_t taskId = NewTask(ZRP2P_TASK_VOD);
  API(ZRP2P_StartTask)(taskId);
  ASSERT_TRUE(WaitUntil([&] { return API(ZRP2P_GetTotalTime)(taskId) > 0; }));
  // This takes the timer lock, so the handler of the playlist has made its decision.
  KeyOf(taskId);
  EXPECT_EQ(API(ZRP2P_GetTsSize)(taskId, "0.ts"), 0);
  EXPECT_EQ(m_cdn.Requests().size(), 1u);

  API(ZRP2P_PushEvent)(ZRP2P_EVENT_METERED_DOWNLOAD_RESUME);
  EXPECT_EQ(Play(taskId), m_video);
}

TEST_F(ExportsTest, TheHostUsesTrackerAndPunchServerAfterEveryInit) {
  services::StandIns services(platform::kLoopback, std::nullopt, R"("UploadTestEnable":false)");
  std::atomic<int32_t> answer = 0;
  const ZRP2P_RelayReqCallback onRelay = [](uintptr_t out, int64_t, int32_t channelId, uint32_t, int32_t)
                                             ZRP2P_CALL { *reinterpret_cast<std::atomic<int32_t>*>(out) = channelId; };
  API(SetRelayReqCallback)(onRelay, reinterpret_cast<uintptr_t>(&answer));

  for (const uint32_t fileId : {7, 8}) {
    API(ZRP2P_Init)(services.Config().c_str());
    // A report is dropped until the login, and the uin may be one of an earlier session.
    int64_t uin = 0;
    EXPECT_TRUE(WaitUntil([&] {
      API(ReportFileID)(&fileId, 1, nullptr, 0);
      uin = API(GetPeerServerUin)();
      return services.tracker.Holders(std::to_string(fileId)) == std::vector{uin};
    }));
    EXPECT_EQ(API(QuerySeed)(fileId, 5), 0);

    uint16_t localPort = 0, outerPort = 1;
    API(GetUdpIPAndPort)(nullptr, &localPort, nullptr, &outerPort);
    EXPECT_EQ(outerPort, localPort);
    answer = 0;
    const platform::Endpoint punch = services.punchServer.Address();
    EXPECT_TRUE(WaitUntil([&] {
      API(RelayPunchReq)(99, static_cast<uint32_t>(uin), static_cast<uint32_t>(uin >> 32), punch.ip, punch.port);
      return answer == 99;
    }));
    API(ZRP2P_Uninit)();
  }
}

}  // namespace
}  // namespace test
