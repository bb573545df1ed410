// Loading, starting, stopping and unloading.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "api/api_fixture.h"

namespace test {
namespace {

using LibraryTest = ApiFixture;

TEST_F(LibraryTest, OffersItsOwnFunctionsAndLibsodiums) {
  for (const std::string& name : PublishedNames()) EXPECT_TRUE(m_library->Function(PlainName(name))) << name;
  for (const char* name : {"crypto_stream_chacha20_xor", "crypto_aead_chacha20poly1305_ietf_encrypt",
                           "crypto_onetimeauth_poly1305", "randombytes_buf", "sodium_init", "sodium_malloc"}) {
    EXPECT_TRUE(m_library->Function(name)) << name;
  }
  using Sha256 = int (*)(uint8_t * digest, const char* data, unsigned long long length);
  Bytes digest(32);
  reinterpret_cast<Sha256>(m_library->Function("crypto_hash_sha256"))(digest.data(), "abc", 3);
  EXPECT_EQ(digest, Hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  EXPECT_STREQ(API(ZRP2P_GetVersion)(), "1.2.9.183");
}

TEST_F(LibraryTest, PlaysStartsAgainWithWhatItStoredAndUnloads) {
  SetVideoDir();
  EXPECT_EQ(NewTask(ZRP2P_TASK_VOD), -1);
  ASSERT_EQ(API(ZRP2P_Init)(nullptr), 1);
  ASSERT_EQ(API(ZRP2P_Init)(nullptr), 1);
  const int32_t download = NewTask(ZRP2P_TASK_OFFLINE_DOWNLOAD);
  EXPECT_EQ(Play(NewTask(ZRP2P_TASK_VOD, "online")), m_video);
  EXPECT_EQ(Play(download), m_video);
  EXPECT_EQ(API(ZRP2P_GetTotalTime)(download), 30);
  // The player has read to the end, so what it has ahead is the last segment.
  EXPECT_EQ(API(ZRP2P_GetCurrentBufferSize)(download), 20'000 + kSegments - 1);
  API(ZRP2P_Uninit)();
  EXPECT_EQ(API(ZRP2P_GetLoopID)(0), -1);

  char path[1024];
  ASSERT_EQ(API(ZRP2P_GetOfflineM3U8Path)("video.1", path, sizeof(path), 0), ZRP2P_OK);
  EXPECT_TRUE(ReadText(path).starts_with("#EXTM3U"));
  const std::string expected = path;
  const auto length = static_cast<int32_t>(expected.size());
  EXPECT_EQ(API(ZRP2P_GetOfflineM3U8Path)("video.1", path, length, 0), ZRP2P_ERR_BUFFER_TOO_SMALL);
  std::string exact(length + 1, '?');
  EXPECT_EQ(API(ZRP2P_GetOfflineM3U8Path)("video.1", exact.data(), length + 1, 0), ZRP2P_OK);
  EXPECT_EQ(exact, expected + '\0');
  EXPECT_EQ(API(ZRP2P_GetOfflineM3U8Path)("../hls/video.1", path, sizeof(path), 0), ZRP2P_ERR_OFFLINE_PLAYLIST);

  m_cdn.Hold(true);
  ASSERT_EQ(API(ZRP2P_Init)(nullptr), 1);
  EXPECT_EQ(API(ZRP2P_GetTaskType)(download), -1);
  EXPECT_EQ(Play(NewTask(ZRP2P_TASK_OFFLINE_PLAY)), m_video);
  API(ZRP2P_Uninit)();
  m_library.reset();
  EXPECT_FALSE(LoadedLibrary::IsInMemory());
}

TEST_F(LibraryTest, StaysInMemoryForAsLongAsAThreadOfItRuns) {
  for (const bool init : {true, false}) {
    if (init) API(ZRP2P_Init)(nullptr);
    if (!init) SetVideoDir();
    m_library.reset();
    EXPECT_TRUE(LoadedLibrary::IsInMemory());

    m_library.emplace();
    API(ZRP2P_Uninit)();
    m_library.reset();
    EXPECT_FALSE(LoadedLibrary::IsInMemory());
    m_library.emplace();
  }
}

TEST_F(LibraryTest, ALinkedHostMayExitWithoutUninit) {
  const std::string command = Format("%s %s %s", BuildPath("c_host").c_str(), m_url.c_str(), m_videoDir.Path().c_str());
  EXPECT_EQ(std::system(command.c_str()), 0);
}

class CallbackTest : public ApiFixture {
 protected:
  uintptr_t Self() { return reinterpret_cast<uintptr_t>(this); }

  static void ZRP2P_CALL OnMessage(uintptr_t self, int32_t taskId, int32_t message, uintptr_t, uintptr_t) {
    reinterpret_cast<CallbackTest*>(self)->m_onMessage(taskId, message);
  }
  static void ZRP2P_CALL OnDatagram(uintptr_t self, const void*, int32_t, uint32_t, uint16_t) {
    reinterpret_cast<CallbackTest*>(self)->m_onDatagram();
  }

  std::function<void(int32_t taskId, int32_t message)> m_onMessage;
  std::function<void()> m_onDatagram;
};

TEST_F(CallbackTest, ItMayCallExportsOnTheHostsThreadAndOnTheTimerThread) {
  std::atomic<int> calls = 0;
  m_onMessage = [&](int32_t taskId, int32_t) {
    API(ZRP2P_DelTask)(taskId);
    EXPECT_GT(NewTask(ZRP2P_TASK_VOD, "next"), 0);
    EXPECT_EQ(API(ZRP2P_Init)(nullptr), 1);
    ++calls;
  };
  SetVideoDir();
  API(ZRP2P_SetCallbackFunc)(&OnMessage, Self());
  API(ZRP2P_Init)(nullptr);
  EXPECT_EQ(API(ZRP2P_NewTaskByVinfo)(0, 0, ZRP2P_TASK_VOD, "v", "1", "<"), ZRP2P_ERR_VINFO_UNPARSABLE);
  EXPECT_EQ(calls, 1);
  // The tick announces the advert's last segment, and the callback may then cut the playing short.
  Play(NewTask(ZRP2P_TASK_ADVERT));
  EXPECT_TRUE(WaitUntil([&] { return calls == 2; }));
  API(ZRP2P_Uninit)();
}

TEST_F(CallbackTest, OneThatUninitWaitsForCannotRestartTheLibrary) {
  std::atomic<bool> entered = false;
  m_onDatagram = [&] {
    // Other tests' libraries use the same ports, so a stray datagram can follow.
    if (entered.exchange(true)) return;
    EXPECT_TRUE(WaitUntil([&] { return API(ZRP2P_GetLoopID)(0) < 0; }));
    EXPECT_EQ(API(ZRP2P_Init)(nullptr), 0);
    EXPECT_EQ(NewTask(ZRP2P_TASK_VOD), -1);
    SetVideoDir();
  };
  API(SetUdpRecvCallback)(&OnDatagram, Self());
  API(ZRP2P_Init)(nullptr);
  uint16_t port = 0;
  API(GetUdpIPAndPort)(nullptr, &port, nullptr, nullptr);
  EXPECT_EQ(API(SendUdpData)("\xff\xff", 2, platform::kLoopback, port, 0), 2);
  EXPECT_TRUE(WaitUntil([&] { return entered.load(); }));

  API(ZRP2P_Uninit)();
  m_library.reset();
  EXPECT_FALSE(LoadedLibrary::IsInMemory());
}

class VinfoRequestTest : public CallbackTest {
 protected:
  VinfoRequestTest() {
    m_onMessage = [this](int32_t taskId, int32_t message) {
      if (message == ZRP2P_MSG_VINFO_READY) m_vReady.push_back(taskId);
    };
    API(ZRP2P_SetCallbackFunc)(&OnMessage, Self());
  }

  int32_t StartPlayByVid(const char* vid) { return API(ZRP2P_StartPlayByVid)(0, vid, "1", 0, 0, 0, ZRP2P_TASK_VOD, 0); }
  // The ids that ZRP2P_MSG_VINFO_READY has named since the last call.
  std::vector<int32_t> TakeReady() { return std::exchange(m_vReady, {}); }

  const std::string m_xml = "<r><s>o</s><dltype>3</dltype><vl><vi><keyid>v.1</keyid><ct>600</ct><ul><ui><url>" +
                            m_cdn.Url("/") + "</url><vt/><hls><pt>video.m3u8?a=1</pt></hls></ui></ul></vi></vl></r>";
  std::vector<int32_t> m_vReady;  // only the host's thread gets this message
};

TEST_F(VinfoRequestTest, OnlyOtherThanDesktopAndMobilePlatformsForgetOneAtUninit) {
  for (const auto& [platform, isKept] :
       {std::pair(10204, true), {10303, true}, {10403, true}, {10103, true}, {1, false}}) {
    const std::string appInfo = Format(R"({"Platform": %d})", platform);
    API(ZRP2P_Init)(appInfo.c_str());
    const int32_t taskId = StartPlayByVid("v");
    API(ZRP2P_Uninit)();
    API(ZRP2P_Init)(appInfo.c_str());
    API(ZRP2P_SetVInfoXml)(taskId, m_xml.c_str(), 0);
    EXPECT_EQ(TakeReady(), isKept ? std::vector{taskId} : std::vector<int32_t>()) << platform;
    API(ZRP2P_Uninit)();
  }
}

TEST_F(VinfoRequestTest, OneKeptOverARestartPlaysAndIsLetGoOfAndLetsTheLibraryUnload) {
  API(ZRP2P_Init)(nullptr);
  const int32_t taskId = StartPlayByVid("v");
  StartPlayByVid("unanswered");
  API(ZRP2P_Uninit)();
  API(ZRP2P_Init)(nullptr);
  API(ZRP2P_SetVInfoXml)(taskId, m_xml.c_str(), 0);
  EXPECT_EQ(TakeReady(), std::vector{taskId});
  EXPECT_EQ(Play(taskId), m_video);
  // The fetcher's tick runs again, and lets the answered request go.
  EXPECT_TRUE(WaitUntil([&] {
    API(ZRP2P_SetVInfoXml)(taskId, m_xml.c_str(), 0);
    return TakeReady().empty();
  }));
  API(ZRP2P_Uninit)();
  m_library.reset();
  EXPECT_FALSE(LoadedLibrary::IsInMemory());
}

TEST_F(LibraryTest, HostThreadsMayDoAnythingWhileOthersStartAndStopIt) {
  std::atomic<int> tasks = 0;
  const auto host = [&](const std::stop_token& stop, ZRP2P_TaskType type, bool restarts) {
    char buffer[1024];
    while (!stop.stop_requested()) {
      if (restarts) API(ZRP2P_Init)(nullptr);
      const int32_t taskId = NewTask(type, tasks % 2 ? "odd" : "even");
      tasks += API(ZRP2P_StartTask)(taskId);
      API(ZRP2P_GetM3U8)(taskId, buffer, sizeof(buffer));
      API(ZRP2P_GetTsSize)(taskId, "1.ts");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      API(ZRP2P_ReadTsData)(taskId, "1.ts", 0, buffer, sizeof(buffer));
      API(ZRP2P_GetTaskInfoEx)(taskId, 0, buffer, sizeof(buffer));
      API(ZRP2P_GetCurrentBufferTime)(taskId);
      API(ZRP2P_ReleaseTaskMemory)(taskId);
      API(QuerySeed)(1, 1);
      API(ZRP2P_StopTask)(taskId);
      API(ZRP2P_DelTask)(taskId);
      SetVideoDir();
    }
  };
  {
    const std::jthread hosts[] = {std::jthread(host, ZRP2P_TASK_VOD, true), std::jthread(host, ZRP2P_TASK_VOD, false),
                                  std::jthread(host, ZRP2P_TASK_OFFLINE_DOWNLOAD, false),
                                  std::jthread(host, ZRP2P_TASK_LOOP, false),
                                  std::jthread(host, ZRP2P_TASK_LIVE, false)};
    for (int round = 0; round < 5; ++round) {
      const int goal = tasks + 25;
      EXPECT_TRUE(WaitUntil([&] { return tasks >= goal; }));
      API(ZRP2P_Uninit)();
    }
  }
  API(ZRP2P_Init)(nullptr);
  EXPECT_EQ(Play(NewTask(ZRP2P_TASK_VOD, "odd")), m_video);
}

}  // namespace
}  // namespace test
