#include <cmath>

#include "base/paths.h"
#include "p2p/server_client_fixture.h"
#include "services/upload_test_server.h"

namespace zrp2p {
namespace {

using services::UploadTestServer;
using Fault = UploadTestServer::Fault;
using Script = UploadTestServer::Script;

constexpr uint32_t kLocalIp = 0x0A000001;
constexpr int64_t kDay = 24 * 3600;
constexpr int64_t kFrame = 512 << 10;
constexpr int64_t kLastFrame = 50 << 10;

class UploadTesterTest : public testing::Test {
 protected:
  UploadTesterTest() {
    SharedState::LocalAddress.Set({kLocalIp, 1863});
    TakeSteps({});
    publiclib::TcpLayer::Instance().Start();
  }
  ~UploadTesterTest() override { publiclib::TcpLayer::Instance().StopAndWait(); }

  static void Use(const UploadTestServer& server) { GlobalConfig::SetJsonConfig("{" + server.Settings() + "}"); }

  // Runs a test to its end, and gives its reports. Time passes quickly while `hurry` holds.
  std::vector<std::string> Run(const std::function<bool()>& hurry = [] { return false; }) {
    SharedState::MaxUploadChannels.Reset();
    UploadTester tester;
    tester.Start();
    EXPECT_TRUE(test::WaitUntil([&] {
      if (hurry()) clock.Advance(1000);
      return tester.GetState() == publiclib::Thread::State::Ended;
    }));
    return TakeSteps({ServerType::UploadTest});
  }

  static Bytes Record(int32_t speed, int64_t age, uint32_t ip) {
    Bytes bytes;
    AppendLittleEndian(bytes, speed);
    AppendLittleEndian(bytes, UnixTime() - age);
    AppendLittleEndian(bytes, ip);
    return bytes;
  }
  static Bytes File(int32_t count, const std::vector<Bytes>& records) {
    Bytes bytes;
    AppendLittleEndian(bytes, count);
    for (const Bytes& record : records) bytes.insert(bytes.end(), record.begin(), record.end());
    return bytes;
  }

  test::TestClock clock;
  const std::string path = AppDataPath("uploadTest.dat");
};

TEST_F(UploadTesterTest, EachAnswerOfTheServerHasItsOutcome) {
  const struct {
    Script script;
    std::vector<std::string> reports;
    int32_t channels;
  } cases[] = {
      {{.result = {true, 400.9}}, {"12 0 10450 0"}, 25},
      {{.result = {true, 100}, .fault = Fault::SplitsFrames}, {"12 0 10450 0"}, 10},
      {{.refusals = 3, .result = {true, 1e300}}, {"12 3 10450 0"}, 50},
      {{.result = {true, std::nan("")}}, {"12 0 10450 0"}, 10},
      {{.refusals = 4}, {"12 3 10455 0"}, 20},
      {{.login = {UploadTestLoginRsp::kBusy}}, {"12 0 10459 0"}, 20},
      {{.login = {1}}, {}, 20},
      {{.result = {false, 400}}, {"12 0 10458 0"}, 20},
      {{.fault = Fault::ClosesAfterData}, {"12 0 10459 0"}, 20},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    platform::RemoveFile(path);
    const UploadTestServer server(services::kAnyLoopbackPort, row.script);
    Use(server);
    EXPECT_EQ(Run(), row.reports);
    EXPECT_EQ(SharedState::MaxUploadChannels(), row.channels);
    EXPECT_EQ(PathExists(path), row.channels != 20);
  }
}

TEST_F(UploadTesterTest, ServerThatAsksForTooMuchGetsTenMiB) {
  const UploadTestServer server(services::kAnyLoopbackPort,
                                {.login = {UploadTestLoginRsp::kAccepted, 77, 20000, 30 << 20}});
  Use(server);
  Run();
  EXPECT_EQ(server.FillerBytes(), 20 * kFrame + kLastFrame);
}

TEST_F(UploadTesterTest, GivesUpOnAServerThatIsMissingOrSilent) {
  EXPECT_EQ(Run(), std::vector<std::string>{"12 3 1045a 0"});

  // A port that is taken, and where no one listens.
  platform::Socket deaf;
  ASSERT_TRUE(deaf.Open(platform::Socket::Kind::Tcp).ok() && deaf.Bind(services::kAnyLoopbackPort).ok());
  GlobalConfig::UploadTestHost.Set("127.0.0.1");
  GlobalConfig::UploadTestPort.Set(deaf.LocalEndpoint().port);
  EXPECT_EQ(Run([] { return true; }), std::vector<std::string>{"12 3 10452 0"});

  const UploadTestServer server(services::kAnyLoopbackPort, {.fault = Fault::SilentAtLogin});
  Use(server);
  EXPECT_EQ(Run([&] { return server.LoginCount() > 0; }), std::vector<std::string>{"12 0 10454 0"});
}

TEST_F(UploadTesterTest, StalledPushHoldsUpNeitherOtherLinksNorAStop) {
  const UploadTestServer stalling(
      services::kAnyLoopbackPort,
      {.login = {UploadTestLoginRsp::kAccepted, 77, 15000, 20 << 20}, .fault = Fault::StopsReading});
  Use(stalling);
  const test::LogCapture log;
  UploadTester stalled;
  stalled.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("login rsp: 10010"); }));

  const UploadTestServer server;
  Use(server);
  EXPECT_EQ(Run(), std::vector<std::string>{"12 0 10450 0"});
  EXPECT_TRUE(stalled.IsRunning());
  stalled.StopAndWait();
}

TEST_F(UploadTesterTest, StoredSpeedIsReusedWhileItIsRecentAndWhole) {
  const Bytes other = Record(7, 30 * kDay, 2);
  const Bytes recent = Record(320, 6 * kDay, kLocalIp);
  const Bytes measured = Record(1000, 0, kLocalIp);
  const struct {
    Bytes before, after;
    int32_t speed;
  } cases[] = {
      {File(2, {other, recent}), File(2, {other, recent}), 320},
      {File(2, {Record(320, 8 * kDay, kLocalIp), other}), File(2, {other, measured}), 1000},
      {File(1, {Record(0, 0, kLocalIp)}), File(1, {measured}), 1000},
      {File(INT32_MAX, {other, Bytes(recent.begin(), recent.end() - 1)}), File(2, {other, measured}), 1000},
      {File(-1, {recent}), File(1, {measured}), 1000},
      // One too many: the oldest goes, but never this address's.
      {File(3, {recent, Record(1, 0, 3), Record(1, kDay, 4)}), File(2, {recent, Record(1, 0, 3)}), 320},
  };
  const UploadTestServer server;
  Use(server);
  GlobalConfig::UploadTestSaveNum.Set(2);
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    test::WriteFile(path, row.before);
    Run();
    EXPECT_EQ(SharedState::UploadTestSpeed(), row.speed);
    EXPECT_EQ(test::ReadFile(path), row.after);
  }
  EXPECT_EQ(server.ConnectionCount(), 4);
}

}  // namespace
}  // namespace zrp2p
