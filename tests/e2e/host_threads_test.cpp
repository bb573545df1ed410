// A busy host: most of what this test finds, it finds under the sanitizers.
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "base/strings.h"
#include "e2e/host_fixture.h"
#include "e2e/support/live_origin.h"
#include "services/tcp_server.h"

namespace test {
namespace {

// A thread that has been joined can stay listed for a moment, so a caller waits for the count.
int ThreadCount() { return std::ranges::distance(std::filesystem::directory_iterator("/proc/self/task")); }

class HostThreadsTest : public HostFixture {
 protected:
  // Creates a task, reads what comes of it in a short while, and ends it in some way.
  void UseATask(ZRP2P_TaskType type, std::minstd_rand& random) {
    const size_t index = random() % m_vVideos.size();
    const std::string name = std::to_string(index);
    const std::string urls = (random() % 4 == 0 ? UrlOf("gone") + ";" : "") +
                             (type == ZRP2P_TASK_LIVE ? m_cdn.Url("/0/live.m3u8") : UrlOf(name));
    const int32_t task = API(ZRP2P_NewTaskByUrl)(0, 0, type, name.c_str(), "1", urls.c_str());
    API(ZRP2P_StartTask)(task);
    const int sequence = random() % 5;
    const Bytes expected = m_vVideos[type == ZRP2P_TASK_LIVE ? 0 : index].Read(sequence);
    for (int attempt = random() % 20; attempt >= 0; --attempt) {
      const Bytes bytes = ReadOnce(task, sequence);
      // The loop's numbers run on from one video to the next.
      if (!bytes.empty() && type != ZRP2P_TASK_LOOP) {
        EXPECT_EQ(Difference(bytes, ByteSpan(expected).first(std::min(bytes.size(), expected.size()))), "") << type;
        ++m_nReads;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (random() % 4 == 0) API(ZRP2P_SetTaskUrl)(task, urls.c_str());
    if (random() % 4 == 0) API(ZRP2P_ReleaseTaskMemory)(task);
    if (random() % 4 != 0) API(ZRP2P_StopTask)(task);
    if (random() % 4 != 0) API(ZRP2P_DelTask)(task);
  }

  Bytes ReadOnce(int32_t task, int sequence) {
    char text[2048];
    API(ZRP2P_GetM3U8)(task, text, sizeof(text));
    API(ZRP2P_GetTaskInfoEx)(task, 0, text, sizeof(text));
    API(ZRP2P_GetCurrentPlayCDNURL)(text, sizeof(text));
    API(ZRP2P_GetDownloadSpeed)(task, 0);
    API(ZRP2P_SetPlayerState)(ZRP2P_PLAYER_PLAYING);
    const std::string name = Video::SegmentName(sequence);
    Bytes bytes(std::max(API(ZRP2P_GetTsSize)(task, name.c_str()), 1));
    bytes.resize(std::max(API(ZRP2P_ReadTsData)(task, name.c_str(), 0, bytes.data(), bytes.size()), 0));
    return bytes;
  }

  const std::vector<Video> m_vVideos = {Publish("0"), Publish("1"), Publish("2")};
  std::atomic<int> m_nReads = 0;
};

TEST_F(HostThreadsTest, NoWrongByteNoDeadlockAndNoThreadLeftAcrossRestarts) {
  const LiveOrigin origin(m_vVideos[0], {.initial = 5});
  m_onMessage = [&](const HostMessage& message) {
    API(ZRP2P_GetTaskType)(message.taskId);
    API(ZRP2P_StopTask)(message.taskId);
  };
  std::vector<std::jthread> hosts;
  for (const ZRP2P_TaskType type :
       {ZRP2P_TASK_VOD, ZRP2P_TASK_VOD, ZRP2P_TASK_PREPARE, ZRP2P_TASK_ADVERT, ZRP2P_TASK_LOOP,
        ZRP2P_TASK_OFFLINE_DOWNLOAD, ZRP2P_TASK_OFFLINE_PLAY, ZRP2P_TASK_LIVE}) {
    hosts.emplace_back([this, type, seed = hosts.size() + 1](const std::stop_token& stop) {
      std::minstd_rand random(seed);
      while (!stop.stop_requested()) UseATask(type, random);
    });
  }

  const int threads = ThreadCount();
  for (int round = 0; round < 8; ++round) {
    Init(R"("MemoryAjustInterval":1,"ReportInterval":1,"MaxTaskNum":4,"QueryConfigInterval":1,"config_server_host":")" +
         services::ToString(m_cdn.Address()) + '"');
    const int goal = m_nReads + 50;
    EXPECT_TRUE(WaitUntil([&] { return m_nReads >= goal; }));
    // Some rounds last until a tick, which frees tasks among the hosts' calls, has asked for the configuration.
    const int ticks = RequestCount("/commdatav2") + (round % 4 == 0 ? 2 : 0);
    EXPECT_TRUE(WaitUntil([&] { return RequestCount("/commdatav2") >= ticks; }));
    API(ZRP2P_Uninit)();
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() == threads; }));
  }
  hosts.clear();

  m_onMessage = nullptr;
  Init();
  for (size_t i = 0; i < m_vVideos.size(); ++i) {
    ExpectToPlay(StartTask(ZRP2P_TASK_VOD, std::to_string(i), UrlOf(std::to_string(i))), m_vVideos[i]);
  }
}

}  // namespace
}  // namespace test
