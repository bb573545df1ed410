// What the configuration CGI, the collector and a diagnostic tool receive.
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstring>

#include "base/strings.h"
#include "config/deployment.h"
#include "e2e/host_fixture.h"
#include "engine/diagnostic_feed.h"
#include "services/cgi_servers.h"
#include "support/nat_lab_linux.h"
#include "wire/zel_stream.h"

namespace test {
namespace {

using Report = services::Collector::Report;

class ServersTest : public HostFixture {
 protected:
  // The first report that has all these values; an empty one when none comes.
  Report AwaitReport(const Report& values) const {
    Report found;
    WaitUntil([&] {
      const std::vector<Report> reports = m_collector.Reports();
      const auto match =
          std::ranges::find_if(reports, [&](const Report& r) { return std::ranges::includes(r, values); });
      if (match != reports.end()) found = *match;
      return !found.empty();
    });
    EXPECT_FALSE(found.empty()) << "no report with " << testing::PrintToString(values);
    return found;
  }

  std::string CollectorSetting() const { return R"("pellix_vorn_cgi":")" + m_collector.Url() + '"'; }

  const Video m_video = Publish("film");
  services::Collector m_collector;
};

TEST_F(ServersTest, TheCgisSettingsTakeEffectAtOnceAndInTheNextRun) {
  services::ConfigServer cgi;
  cgi.SetConfig("{" + CollectorSetting() + "}");
  Init(R"("config_server_host":")" + cgi.Host() + '"');
  AwaitReport({{"step", "3"}, {"svrType", "0"}, {"errCode", "0"}});
  Report query = cgi.Http().Requests().at(0).Fields();
  EXPECT_EQ(query.erase("t"), 1u);
  EXPECT_EQ(query, (Report{{"cmd", "54"}, {"version", zrp2p::kVersion}, {"channel_id", "0"}, {"platform", "10204"}}));

  Reload();
  Init();
  StartTask(ZRP2P_TASK_VOD, "film", UrlOf("film"));
  AwaitReport({{"svrType", "8"}, {"keyID", "film.1.hls"}});
  EXPECT_EQ(cgi.Http().Requests().size(), 1u);
}

TEST_F(ServersTest, TheCollectorLearnsTheStoryOfAPlayback) {
  Init(CollectorSetting() + R"(,"AppVersion":"7.1","GUID":"machine","ReportInterval":1,"MemoryAjustInterval":1)");
  const std::string urls = UrlOf("gone") + ";" + UrlOf("film");
  const int32_t task = API(ZRP2P_NewTaskByUrl)(0, 0, ZRP2P_TASK_VOD, "film", "1", urls.c_str());
  API(ZRP2P_SetTaskGUID)(task, "evening");
  API(ZRP2P_StartTask)(task);
  ExpectToPlay(task, m_video);

  const auto expectReport = [&](Report values) {
    values.insert({{"playID", "evening"},
                   {"keyID", "film.1.hls"},
                   {"taskType", "0"},
                   {"platform", "10204"},
                   {"appVer", "7.1"},
                   {"guid", "machine"},
                   {"p2pVer", zrp2p::kVersion}});
    AwaitReport(values);
  };
  const std::string port = std::to_string(m_cdn.Address().port);
  expectReport({{"VornId", "3646"}, {"svrType", "8"}, {"errCode", std::to_string(0x10516)}, {"svrRetCode", "404"}});
  expectReport({{"VornId", "3646"}, {"svrType", "10"}, {"switchUrlTimes", "1"}});
  expectReport({{"svrType", "8"}, {"errCode", "0"}, {"svrIP", "127.0.0.1"}, {"svrPort", port}});
  expectReport({{"VornId", "3647"}, {"step", "0"}, {"totalDuration", "50"}});
  API(ZRP2P_DelTask)(task);
  expectReport({{"VornId", "3647"}, {"step", "2"}, {"lastErrorCode", "0"}});
  expectReport({{"VornId", "3647"}, {"step", "8"}});

  int64_t bytes = 0;
  for (Report& report : m_collector.Reports()) bytes += zrp2p::ToInt64(report["http"]);
  EXPECT_EQ(bytes, m_video.TotalBytes());
}

class DiagnosticToolTest : public HostFixture {
 protected:
  static constexpr uint16_t kPort = 50000;

  void ReceiveSnapshots(services::Connection& connection) {
    std::string& received = connection.Received();
    while (connection.Receive()) {
      uint32_t length = 0;
      while (received.size() >= sizeof(length)) {
        std::memcpy(&length, received.data(), sizeof(length));
        if (received.size() - sizeof(length) < length) break;
        const auto snapshot = kor::Decode<zrp2p::DiagnosticSnapshot>(AsBytes(received).subspan(sizeof(length), length));
        ASSERT_TRUE(snapshot);
        received.erase(0, sizeof(length) + length);
        const std::lock_guard lock(m_lock);
        m_latest = *snapshot;
      }
    }
  }

  zrp2p::DiagnosticSnapshot Latest() {
    const std::lock_guard lock(m_lock);
    return m_latest;
  }

  std::mutex m_lock;
  zrp2p::DiagnosticSnapshot m_latest;
};

// The tool's port and its event's name are fixed, so the test has a network and a folder of semaphores of its own.
TEST_F(DiagnosticToolTest, GetsSnapshotsOnceItSignalsItsEvent) {
  REQUIRE_NAT_LAB();
  const Video video = Publish("film");
  LabHost().Run([&] {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount("tmpfs", "/dev/shm", "tmpfs", 0, nullptr), 0);
    const std::unique_ptr<sem_t, int (*)(sem_t*)> event(sem_open("/__P2P_DEBUG_TOOL__", O_CREAT, 0600, 0), &sem_close);
    const services::TcpServer tool({platform::kLoopback, kPort}, [&](auto& link) { ReceiveSnapshots(link); });
    const Nginx cdn(m_www.Path());

    Init();
    const int32_t task = StartTask(ZRP2P_TASK_VOD, "film", cdn.Url("/film/index.m3u8"));
    ExpectToPlay(task, video, 0, 4);
    ASSERT_TRUE(WaitUntil([&] { return Contains(Log(), "WatchTime: 2,"); }));
    EXPECT_EQ(tool.ConnectionCount(), 0);

    sem_post(event.get());
    ASSERT_TRUE(WaitUntil([&] { return Contains(Latest().text, "\nts count: 5|5(50 s)\n"); }));
    const zrp2p::DiagnosticSnapshot snapshot = Latest();
    EXPECT_TRUE(Contains(snapshot.text, Format("\nkeyid: film.1.hls\ntask id: %d(0)\n", task))) << snapshot.text;
    ASSERT_EQ(snapshot.segments.size(), 2u);
    EXPECT_EQ(snapshot.segments[0].name, "3");
    EXPECT_EQ(snapshot.segments[0].fileSize, 65'536);
    EXPECT_EQ(snapshot.segments[0].pieceStates.size(), 64u);

    API(ZRP2P_Uninit)();
    EXPECT_TRUE(WaitUntil([&] { return tool.OpenConnectionCount() == 0; }));
  });
}

}  // namespace
}  // namespace test
