// A registry of the test's own. No thread runs, so no download ever ends: the test fills the caches and moves the
// clock.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/strings.h"
#include "config/global_info.h"
#include "engine/task_manager.h"
#include "http/server_config.h"
#include "p2p/peer_server_for_live.h"
#include "support/support.h"

namespace test {

struct HostMessage {
  int32_t taskId = 0;
  int32_t message = 0;
  std::string word;  // wParam: its text, or its number in decimal

  bool operator==(const HostMessage&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const HostMessage& m) {
    return out << m.taskId << ":" << m.message << ":" << m.word;
  }
};
using HostMessages = std::vector<HostMessage>;

class RegistryFixture : public testing::Test {
 protected:
  static constexpr char kUrl[] = "http://127.0.0.1:9/video.m3u8";
  static constexpr int32_t kTsSize = 2000;
  static constexpr int32_t kOtherPlatform = 1;  // keeps segments in memory

  RegistryFixture() {
    zrp2p::GlobalInfo::PlatformId.Set(kOtherPlatform);
    zrp2p::GlobalInfo::Callback.Set({{&OnMessage, reinterpret_cast<uintptr_t>(&m_messages)}});
    m_registry.Start();
  }
  ~RegistryFixture() override {
    m_registry.Shutdown();
    zrp2p::PeerServer::Instance().Reset();
    zrp2p::PeerServerForLive::Instance().Reset();
    zrp2p::ServerConfig::Instance().Close();
    TakeReports();
  }

  int32_t New(ZRP2P_TaskType type, const std::string& key, const std::string& videoInfo = "") {
    return m_registry.NewTask({type, m_registry.GenerateTaskID(type), key, kUrl, videoInfo});
  }
  int32_t Start(ZRP2P_TaskType type, const std::string& key) {
    const int32_t taskId = New(type, key);
    EXPECT_TRUE(m_registry.StartTask(taskId));
    RunEvents();
    return taskId;
  }
  // Null when no task has the id.
  zrp2p::CTask* Task(int32_t taskId) {
    zrp2p::CTask* found = nullptr;
    m_registry.WithTask(taskId, [&](zrp2p::CTask& task) { found = &task; });
    return found;
  }

  static Bytes Content(const std::string& key, int32_t sequence) {
    return RandomBytes(kTsSize, key.front() * 1000 + sequence);
  }
  // Lists `count` segments of ten seconds and downloads the first `held`.
  void Fill(int32_t taskId, int32_t count, int32_t held = INT32_MAX) {
    std::string text = "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int32_t i = 0; i < count; ++i) text += Format("#EXTINF:10,\ns%d.ts\n", i);
    {
      const auto lock = publiclib::TimerThread::Lock();
      Task(taskId)->GetScheduler()->SetM3u8Text(text + "#EXT-X-ENDLIST\n");
    }
    zrp2p::CacheManager& cache = *Task(taskId)->GetCache();
    for (int32_t i = 0; i < std::min(count, held); ++i) {
      cache.SetTsFileSize(i, kTsSize);
      cache.WriteData(i, 0, Content(cache.GetKey(), i), false);
    }
  }
  // In two reads, as a player with a small buffer would.
  Bytes Read(int32_t taskId, int32_t sequence) {
    const std::string name = Format("%d.ts", sequence);
    Bytes bytes(std::max(m_registry.GetTsSize(taskId, name), 0));
    const MutableByteSpan all = bytes;
    const int32_t half = m_registry.ReadTsData(taskId, name, 0, all.first(all.size() / 2));
    if (half > 0) m_registry.ReadTsData(taskId, name, half, all.subspan(half));
    return bytes;
  }

  HostMessages TakeMessages() { return std::exchange(m_messages, {}); }
  static std::vector<zrp2p::ReportItem> TakeReports() {
    std::vector<zrp2p::ReportItem> reports;
    while (auto report = zrp2p::Reportor::Instance().PopReport()) reports.push_back(std::move(*report));
    return reports;
  }

  TestClock m_clock;
  TempDir m_videoDir;
  HostMessages m_messages;
  zrp2p::TaskManager m_registry;

 private:
  static void ZRP2P_CALL OnMessage(uintptr_t messages, int32_t taskId, int32_t message, uintptr_t word, uintptr_t) {
    const bool isText = message >= ZRP2P_MSG_VINFO_READY;
    reinterpret_cast<HostMessages*>(messages)->push_back(
        {taskId, message, isText ? reinterpret_cast<const char*>(word) : std::to_string(static_cast<int32_t>(word))});
  }
};

}  // namespace test
