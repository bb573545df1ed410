#include "http/reportor.h"

#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "http/harness.h"

namespace zrp2p {
namespace {

class ReportorTest : public ClientTest {
 protected:
  ReportorTest() { GlobalConfig::pellix_vorn_cgi.Set(m_collector.Url()); }
  ~ReportorTest() override { m_reportor.StopAndWait(); }

  std::vector<services::Collector::Report> Collect(size_t count) {
    m_reportor.Start();
    EXPECT_TRUE(WaitUntil([&] { return m_collector.Reports().size() >= count; }));
    return m_collector.Reports();
  }

  Reportor& m_reportor = Reportor::Instance();
  services::Collector m_collector;
};

TEST_F(ReportorTest, SendsAStepWithItsDefaultsInKeyOrderAndEscapesOnlyWhatBreaksTheRequest) {
  GlobalInfo::OSVersion.Set("Windows 10");
  ReportVinfoResult("a\r\nb", "x&y=%", 7);
  auto report = Collect(1).at(0);
  EXPECT_EQ(m_collector.Http().Requests().at(0).query,
            Format("VornId=3646&Pwd=%u&osVer=Windows%%2010&serial=%s&platform=10204&deviceModel=unkonwn&appVer=unknown"
                   "&p2pVer=1.2.9.183&guid=unknown&zv=0&yb=unknown&clientTime=%d&step=3&domain=&elapse=0&errCode=7"
                   "&keyID=&mformat=x&y=%%&p2pkey=&playID=&svrIP=&svrPort=0&svrRetCode=0&svrType=11&tryTimes=0"
                   "&vid=a%%0D%%0Ab",
                   deployment::kCollectorStepAccess, report["serial"].c_str(), static_cast<int32_t>(UnixTime())));
}

TEST_F(ReportorTest, SendsEachKindInOrderAndGoesOnAfterAFailure) {
  m_collector.Http().Script(services::Collector::kPath, {{"", Then::Reset}});
  m_reportor.AddReport({kReportStorage, {{"http", "9"}}});
  m_reportor.AddReport({kReportServerStatus});
  const std::string longUrl = "http://a/" + std::string(9000, 'x');
  ReportHttpStep({.url = longUrl, .server = {0x01020304, 80}});
  auto reports = Collect(3);
  ASSERT_EQ(reports.size(), 3u);

  EXPECT_EQ(reports[0].size(), 13u + 59u);
  EXPECT_EQ(std::tie(reports[0]["VornId"], reports[0]["http"], reports[0]["nat"]), std::tuple("3647", "9", "5"));
  EXPECT_EQ(reports[1]["VornId"], "3646");
  EXPECT_EQ(std::stoi(reports[1]["serial"]), std::stoi(reports[0]["serial"]) + 1);
  EXPECT_EQ(reports[2]["svrIP"], "1.2.3.4");
  EXPECT_TRUE(reports[2]["url"] == UrlEncode(longUrl, false));
}

TEST_F(ReportorTest, ASilentCollectorCostsNeitherMemoryNorTheStop) {
  m_collector.Http().Hold(true);
  m_reportor.AddReport({});
  Collect(1);
  for (int32_t i = 0; i <= static_cast<int32_t>(Reportor::kMaxQueuedReports); ++i) m_reportor.AddReport({i});
  EXPECT_EQ(m_reportor.PopReport().value().kind, 1);
  m_reportor.StopAndWait();
  EXPECT_FALSE(m_reportor.PopReport());
}

TEST(FlowRate, CountsSinceThePreviousReportInStepsOfAThousand) {
  test::TestClock clock;
  FlowState state{.totals = {.http = 5'000'000'000}, .time = GetTickCountMs()};
  clock.Advance(2000);
  const FlowRate rate = CalcFlowRate(state, {5'000'001'999, 1, 2000, 2, 9000, 3, 4});
  const auto& [http, httpRepeated, p2p, p2pRepeated, upload, fromFile, failed] = rate.bytes;
  EXPECT_EQ(std::tie(http, httpRepeated, p2p, p2pRepeated, upload, fromFile, failed),
            std::tuple(1999, 1, 2000, 2, 9000, 3, 4));
  EXPECT_EQ(std::tie(rate.interval, rate.httpSpeed, rate.p2pSpeed, rate.uploadSpeed), std::tuple(2000, 0, 1000, 4000));

  const FlowRate atOnce = CalcFlowRate(state, {.p2p = 9000});
  EXPECT_EQ(std::tie(atOnce.bytes.p2p, atOnce.p2pSpeed), std::tuple(7000, 0));
}

}  // namespace
}  // namespace zrp2p
