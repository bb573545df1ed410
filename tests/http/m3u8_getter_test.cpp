#include "http/m3u8_getter.h"

#include "base/strings.h"
#include "config/deployment.h"
#include "config/global_info.h"
#include "http/harness.h"
#include "store/cache/m3u8.h"

namespace zrp2p {
namespace {

std::string SegmentUrl(uint16_t port, const std::string& basePath, const std::string& uri) {
  M3u8Context playlist{.lsExtInf = {{.uri = uri}}};
  return M3U8Getter::BuildUrl("cdn", port, basePath, playlist) ? playlist.lsExtInf[0].url : "refused";
}

TEST(M3U8Urls, JoinsSegmentsToTheBaseAndAddsTheCdnFields) {
  const std::string code = "cdncode=%2F" + std::string(deployment::kCdnPartnerCode + 1, 16) + "%2F";
  EXPECT_EQ(SegmentUrl(80, "/v", "1.ts"), "http://cdn/v/1.ts?" + code + "&cost=low");
  EXPECT_EQ(SegmentUrl(81, "v", "/1.ts?a=b/c&d"), "http://cdn:81/v/1.ts?" + code + "&a=b%2Fc&d&cost=low");
  EXPECT_EQ(SegmentUrl(80, "", "1.ts?cdncode=own"), "http://cdn/1.ts?cdncode=own&cost=low");
  EXPECT_EQ(SegmentUrl(80, "/v", "http://other/1.ts?a=/"), "http://other/1.ts?a=/");
  EXPECT_EQ(SegmentUrl(80, "/v", ""), "");
  EXPECT_EQ(SegmentUrl(0, "/v", "1.ts"), "refused");

  GlobalInfo::PlatformId.Set(10303);
  GlobalInfo::CarrierCode.Set("carrier");
  GlobalInfo::NetworkState.Set(ZRP2P_EVENT_NETWORK_METERED);
  ASSERT_TRUE(GlobalInfo::UseCarrierCode());
  EXPECT_EQ(SegmentUrl(80, "/v", "1.ts"), "http://cdn/v/1.ts");
  EXPECT_EQ(SegmentUrl(80, "/v", "1.ts?a=/"), "http://cdn/v/1.ts?a=%2F");
}

class M3U8GetterTest : public ClientTest, protected M3U8Listener {
 protected:
  using Result = std::tuple<int32_t, int32_t, std::string>;

  void OnM3u8Return(int32_t error, int32_t httpCode, std::string_view text) override {
    m_vResults.emplace_back(error, httpCode, text);
    if (std::exchange(m_bRetry, false)) m_getter.SendM3U8Request(kPatientMs, kPatientMs);
  }
  bool Get(const std::string& path) { return m_getter.GetM3U8(m_server.Url(path), kPatientMs, kPatientMs); }
  std::vector<Result> Results() {
    EXPECT_TRUE(Await([&] { return !m_getter.IsBusy(); }));
    return std::exchange(m_vResults, {});
  }

  bool m_bRetry = false;
  std::vector<Result> m_vResults;
  M3U8Getter m_getter{"key", this};
};

TEST_F(M3U8GetterTest, TakesItsBasePathFromTheRedirectWithoutTheQuery) {
  m_server.Script("/old/a.m3u8", {WebReply::Redirect(m_server.Url("/new/dir/b.m3u8?token=x/y"))});
  m_server.Serve("/new/dir/b.m3u8", "#EXTM3U");
  ASSERT_TRUE(Get("/old/a.m3u8"));
  EXPECT_EQ(Results(), (std::vector<Result>{{kHttpOk, 200, "#EXTM3U"}}));
  EXPECT_EQ(m_getter.State().basePath, "/new/dir");
}

TEST_F(M3U8GetterTest, ARetryFromTheListenerStartsWithAnEmptyBody) {
  m_server.Script("/a", {{"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + std::string(2000, 'x'), Then::Close},
                         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"}});
  m_bRetry = true;
  Get("/a");
  EXPECT_EQ(Results(), (std::vector<Result>{{kHttpBodyIncomplete, 200, ""}, {kHttpOk, 200, ""}}));
  EXPECT_EQ(m_getter.State().failureCount, 1);
  EXPECT_EQ(m_getter.State().successCount, 1);
}

TEST_F(M3U8GetterTest, ARefreshLeavesARunningRequestWholeAndANewUrlReplacesIt) {
  m_server.Script("/a", {{"HTTP/1.1 200 OK\r\nContent-Length: 9999\r\n\r\n" + std::string(2000, 'x')}});
  m_server.Serve("/b", "#EXTM3U");
  Get("/a");
  ASSERT_TRUE(Await([&] { return m_getter.State().bytesReceived == 1024; }));
  EXPECT_FALSE(m_getter.SendM3U8Request(kPatientMs, kPatientMs));
  EXPECT_EQ(m_getter.State().bytesReceived, 1024);

  EXPECT_TRUE(Get("/b"));
  EXPECT_EQ(Results(), (std::vector<Result>{{kHttpOk, 200, "#EXTM3U"}}));
}

TEST_F(M3U8GetterTest, ABodyThatCannotBeStoredIsAFailure) {
  m_server.Serve("/a", std::string(M3U8Getter::kMaxPlaylistSize + 1, '#'));
  Get("/a");
  EXPECT_EQ(Results(), (std::vector<Result>{{kHttpNoMemory, 200, ""}}));
}

}  // namespace
}  // namespace zrp2p
