// The tracker and the punch server in a host's own hands, with a viewer at the other end.
#include <algorithm>
#include <atomic>

#include "e2e/host_fixture.h"
#include "e2e/support/screen.h"
#include "e2e/support/viewer.h"
#include "services/stand_ins.h"

namespace test {
namespace {

constexpr uint32_t kFileId = 4'000'000'000;
constexpr int32_t kChannelId = 77;

class HostNetworkTest : public HostFixture {
 protected:
  ~HostNetworkTest() override { API(ZRP2P_Uninit)(); }

  uintptr_t Self() { return reinterpret_cast<uintptr_t>(this); }

  static void OnSeeds(uintptr_t self, int32_t fileId, int32_t total, const ZRP2P_SeedInfo* seeds, int32_t count) {
    EXPECT_EQ(std::tuple(static_cast<uint32_t>(fileId), total, count), std::tuple(kFileId, 1, 1));
    auto& test = *reinterpret_cast<HostNetworkTest*>(self);
    if (test.m_bHasSeed) return;
    test.m_seed = seeds[0];
    test.m_bHasSeed = true;
  }

  static void OnRelayAnswer(uintptr_t self, int32_t channelId, int32_t result) {
    if (result == 0) reinterpret_cast<HostNetworkTest*>(self)->m_nPunchedChannel = channelId;
  }

  ZRP2P_SeedInfo m_seed{};
  std::atomic<bool> m_bHasSeed = false;
  std::atomic<int32_t> m_nPunchedChannel = 0;
};

TEST_F(HostNetworkTest, AHostFindsAViewerAndHasItPunch) {
  services::StandIns services(platform::kLoopback, std::nullopt, R"("ReportFileIDInterval":1,"GVMInterval":1)");
  const Video video = Video::Synthesize(m_www.Path("film"), 16, {10, Screen::kCapacity + 10'000});
  services.torrentServer.AddFolder("film.1.hls", video.Folder());
  services.torrentServer.SetTamper([](zrp2p::GvmRsp& answer) { answer.file.name = std::to_string(kFileId); });
  const Screen screen;
  Viewer viewer(services.Config());
  viewer.Start({"--vid", "film", "--output", screen.Path(), UrlOf("film")});

  API(SetQuerySeedCallback)(&OnSeeds, Self());
  API(SetRelayRspCallback)(&OnRelayAnswer, Self());
  API(ZRP2P_Init)(services.Config().c_str());
  const auto holders = [&] { return services.tracker.Holders(std::to_string(kFileId)); };
  ASSERT_TRUE(WaitUntil([&] { return !holders().empty(); }));
  // The tracker names the viewer's punch server once it has heard of it.
  ASSERT_TRUE(WaitUntil(
      [&] { return services.tracker.Players().at(holders().at(0)).seed.punchServer.ToEndpoint().port != 0; }));
  // A query sent while the host's login is under way is refused, so it asks once the tracker has its heartbeat.
  ASSERT_TRUE(WaitUntil([&] {
    const auto players = services.tracker.Players();
    return players.size() == 2 && std::ranges::all_of(players, [](const auto& p) { return p.second.heartbeats > 0; });
  }));
  ASSERT_EQ(API(QuerySeed)(kFileId, 5), 0);
  ASSERT_TRUE(WaitUntil([&] { return m_bHasSeed.load(); }));

  EXPECT_EQ(holders(), std::vector{m_seed.uin});
  EXPECT_EQ((platform::Endpoint{m_seed.publicIp, m_seed.publicPort}),
            services.punchServer.Players().at(static_cast<uint32_t>(m_seed.uin)));
  // Without a STUN server neither knows its NAT, and such a pair is punched.
  EXPECT_EQ(API(GetNATType)(), m_seed.natType);
  EXPECT_EQ(API(TestPunchType)(m_seed.natType), 1);
  EXPECT_TRUE(WaitUntil([&] {
    API(RelayPunchReq)
    (kChannelId, static_cast<uint32_t>(m_seed.uin), static_cast<uint32_t>(m_seed.uin >> 32), m_seed.punchIp,
     m_seed.punchPort);
    return m_nPunchedChannel == kChannelId;
  }));
}

}  // namespace
}  // namespace test
