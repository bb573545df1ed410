/*
 * Feeds settings and host data into process-wide objects and checks what their getters and
 * policies answer. JSON reaches GlobalConfig directly, through the ini file, or through
 * GlobalInfo, which reads its own fields from the same text. Since the state is static, the order
 * of the calls within a test matters: later expectations often rest on values that an earlier call
 * left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/paths.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "support/support.h"

namespace zrp2p {
namespace {

TEST(Settings, NumbersPersistAndTextsReturnToTheirDefaults) {
  // Values of the wrong type are skipped: the text "1" leaves the timeout at 3000, and the number
  // 0 does not switch a bool off. Texts are cut to 255 characters.
  GlobalConfig::SetJsonConfig(R"({"httpconnecttimeout": 5000.7, "HttpRecvTimeout": "1", "LiveP2PEnable": 0,
      "VodP2PEnable": false, "PeerServerLoginPort": 70000, "MaxUseMemoryMB": 7, "M3u8Version": "V4", "PunchServerHost": ")" +
                              std::string(300, 'h') + "\"}");
  EXPECT_EQ(GlobalConfig::HttpRecvTimeout(), 3000);
  EXPECT_TRUE(GlobalConfig::LiveP2PEnable());
  EXPECT_EQ(GlobalConfig::PunchServerHost(), std::string(255, 'h'));

  // The third text has "httpproxy_config" only as a value, and is ignored as a whole: the connect
  // timeout is still 5000 further down.
  for (const char* ignored : {"", "{", R"({"note": "httpproxy_config", "HttpConnectTimeout": 1})"}) {
    GlobalConfig::SetJsonConfig(ignored);
    EXPECT_EQ(GlobalConfig::M3u8Version(), "V4") << ignored;
  }

  // When the nested object is there, only its members count, so the outer MaxTaskNum has no
  // effect. M3u8Version is absent and falls back to "V3", while numbers keep their earlier values.
  GlobalConfig::SetJsonConfig(R"({"MaxTaskNum": 1, "httpproxy_config": {"MaxTsCount": 2}})");
  EXPECT_EQ(GlobalConfig::MaxTaskNum(), 32);
  EXPECT_EQ(GlobalConfig::MaxTsCount(), 2);
  EXPECT_EQ(GlobalConfig::M3u8Version(), "V3");
  EXPECT_EQ(GlobalConfig::HttpConnectTimeout(), 5000);
  EXPECT_FALSE(GlobalConfig::VodP2PEnable());
  EXPECT_EQ(GlobalConfig::PeerServerLoginPort(), 4464);
  EXPECT_EQ(GlobalConfig::MaxUseMemoryMB(), 7);
}

TEST(Settings, PeriodsBelowOneActAsTheirDefaults) {
  // 1 is the smallest period taken as given; 0 and -1 yield the defaults of 60 and 2.
  GlobalConfig::SetJsonConfig(
      R"({"ReportInterval": 0, "HttpFailedToSwitch": -1, "GVMInterval": 1, "RandomSampleInterval": 0})");
  EXPECT_EQ(GlobalConfig::ReportInterval(), 60);
  EXPECT_EQ(GlobalConfig::HttpFailedToSwitch(), 2);
  EXPECT_EQ(GlobalConfig::GVMInterval(), 1);
  EXPECT_EQ(GlobalConfig::RandomSampleInterval(), 0) << "here 0 means off";
}

TEST(Settings, TextsAreNeverReadHalfWritten) {
  // Different letters and lengths, so that any mixture of the two texts matches neither.
  const std::string a(200, 'a'), b(100, 'b');
  GlobalConfig::M3u8Version.Set(a);
  std::atomic<bool> done = false;
  // Declared after the texts and the flag, because its destructor joins the thread while they
  // still exist, even when the assertion below leaves the test early.
  const std::jthread writer([&] {
    for (int i = 0; i < 200; ++i) GlobalConfig::SetJsonConfig(R"({"M3u8Version": ")" + (i % 2 ? a : b) + "\"}");
    done = true;
  });
  while (!done) {
    const std::string text = GlobalConfig::M3u8Version();
    ASSERT_TRUE(text == a || text == b) << text;
  }
}

TEST(Settings, IniFileServesOnlyItsOwnVersion) {
  // Whitespace is stripped before saving, even inside strings, which is why "V 4" comes back as
  // "V4".
  ASSERT_TRUE(GlobalConfig::SaveConfigFile("{\"MaxTaskNum\": 5,\r\n\t\"M3u8Version\": \"V 4\"}"));
  GlobalConfig::LoadConfigFile();
  EXPECT_EQ(GlobalConfig::MaxTaskNum(), 5);
  EXPECT_EQ(GlobalConfig::M3u8Version(), "V4");

  const std::string path = AppDataPath("hlsmesh.ini");
  EXPECT_NE(test::ReadText(path).find("version=1.2.9.183"), std::string::npos);
  // The version differs in its last number, so the 6 is not loaded and the 5 stays.
  test::WriteText(path, "[config]\r\nversion=1.2.9.182\r\njson={\"MaxTaskNum\":6}\r\n");
  GlobalConfig::LoadConfigFile();
  EXPECT_EQ(GlobalConfig::MaxTaskNum(), 5);
}

TEST(Policy, HourWindows) {
  test::TestClock clock;
  // The character at index h stands for hour h. The end hour is excluded, so 8:12 covers 8 to 11.
  // A window does not wrap past midnight, and one without an end matches nothing.
  const std::pair<const char*, const char*> cases[] = {{"0:24", "111111111111111111111111"},
                                                       {"8:12,14:18", "000000001111001111000000"},
                                                       {"22:2", "000000000000000000000000"},
                                                       {" 1 : 3;5:", "011000000000000000000000"},
                                                       {"", "000000000000000000000000"}};
  for (int i = 0; i < 24; ++i, clock.Advance(3600 * 1000)) {
    const unsigned hour = LocalTimeNow().hour;
    for (const auto& [windows, allowed] : cases) {
      EXPECT_EQ(GlobalConfig::IsNowInTimeRange(windows), allowed[hour] == '1') << windows << " at " << hour;
    }
  }

  EXPECT_EQ(GlobalConfig::GetMaxCacheSize(), 1124 * kMiB);
  // Without a cache time, 1024 of the 1124 MiB fall away.
  GlobalConfig::VodCacheTime.Set("");
  EXPECT_EQ(GlobalConfig::GetMaxCacheSize(), 100 * kMiB);
}

TEST(Policy, NetworkAndUploadLimitFollowTheUserData) {
  GlobalInfo::SetUserData("network_type", "2");
  GlobalInfo::SetUserData("carrier_pesudo_code", "c");
  GlobalInfo::SetUserData("Platform", "10303");
  EXPECT_TRUE(GlobalInfo::IsP2PAllowedByNetwork());
  EXPECT_FALSE(GlobalInfo::UseCarrierCode());
  // User data keys are case-sensitive but may carry a suffix: "Platform" above had no effect,
  // while "platformX" sets the platform.
  GlobalInfo::SetUserData("platformX", "10303");
  EXPECT_FALSE(GlobalInfo::IsP2PAllowedByNetwork());
  EXPECT_TRUE(GlobalInfo::UseCarrierCode());
  GlobalInfo::SetUserData("network_type", "1");
  EXPECT_TRUE(GlobalInfo::IsP2PAllowedByNetwork());

  EXPECT_FALSE(GlobalInfo::IsUploadSpeedLimitReached());
  // A limit of 0 counts as reached before anything is uploaded; without a limit it is never
  // reached here.
  GlobalInfo::SetUserData("upload_speed_kb", "0");
  EXPECT_TRUE(GlobalInfo::IsUploadSpeedLimitReached());

  GlobalInfo::SetUserData("max_cache_size_mb", "5000");
  EXPECT_EQ(GlobalInfo::DiskCacheBudget(), 5000 * kMiB);
  EXPECT_EQ(GlobalConfig::MaxAppCacheSizeMB(), 5000);
}

TEST(HostInfo, ApplicationInformationAlsoCarriesSettings) {
  GlobalInfo::SetServerConfig(R"({"appversion": "9.1", "Platform": 10103, "MaxTaskNum": 3})");
  // Text that does not parse leaves the values of the previous call in place.
  GlobalInfo::SetServerConfig("not json");
  EXPECT_EQ(GlobalInfo::AppVersion(), "9.1");
  EXPECT_EQ(GlobalInfo::Guid(), "");
  EXPECT_EQ(GlobalInfo::ZVAccount(), "0");
  EXPECT_EQ(GlobalInfo::PlatformId(), 10103);
  EXPECT_EQ(GlobalConfig::MaxTaskNum(), 3);
}

TEST(HostInfo, TheDeviceOfTheVideoDirectorySetsTheDiskBudget) {
  GlobalInfo::VideoDir.Set("D:\\video\\hls");
  const size_t known = GlobalInfo::GetStorageDevices().size();
  // The rows build on each other. 397 is the whole part of (5000 - 1024) / 10. A foreign or empty
  // path and a device with just 1024 available leave that budget alone, and 20000 meets the cap of
  // 1024.
  const struct {
    const char* path;
    int available;
    int budget;
  } cases[] = {{"D:", 5000, 397}, {"E:", 9000, 397}, {"", 9000, 397}, {"D:", 1024, 397}, {"D:", 20000, 1024}};
  for (const auto& c : cases) {
    GlobalInfo::SetStorageDevices(Format(
        R"({"storage_devices": [{"storage_device_path": "%s", "available_storage_size": %d}]})", c.path, c.available));
    EXPECT_EQ(GlobalInfo::DiskCacheBudget(), c.budget * kMiB) << c.path << c.available;
  }
  // Every report adds an entry, even for a path that was reported before or does not match.
  EXPECT_EQ(GlobalInfo::GetStorageDevices().size(), known + std::size(cases));
}

}  // namespace
}  // namespace zrp2p
