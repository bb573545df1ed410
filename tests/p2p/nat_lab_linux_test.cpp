#include "support/nat_lab_linux.h"

#include <gtest/gtest.h>

#include <array>

#include "base/strings.h"
#include "config/global_config.h"
#include "p2p/stun_helper.h"

namespace zrp2p {
namespace {

class NatClassTest : public testing::TestWithParam<NatType> {};

TEST_P(NatClassTest, IsFoundAgainstCoturn) {
  REQUIRE_NAT_LAB();
  test::NatLab lab;
  const platform::Endpoint server = lab.StartStunServer();
  const test::LabSite& site = lab.AddSite(GetParam());
  GlobalConfig::StunServerHost.Set(IpToString(server.ip));
  GlobalConfig::StunServerPort.Set(server.port);
  SharedState::PublicAddress.Set({site.PublicIp(), 1863});

  StunHelper helper;
  site.Host().Run([&] { helper.Start(); });
  ASSERT_TRUE(test::WaitUntil([] { return SharedState::Nat() != NatType::Unknown; }));
  EXPECT_EQ(SharedState::Nat(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(NatLab, NatClassTest,
                         testing::Values(NatType::Open, NatType::FullCone, NatType::PortRestricted,
                                         NatType::Symmetric));

// A UDP socket on a site's host. Behind a router that keeps ports, `address` is where others reach it.
struct SiteSocket {
  explicit SiteSocket(const test::LabSite& site) : address{site.PublicIp(), 4000} {
    site.Host().Run([&] { socket.Open(platform::Socket::Kind::Udp); });
    socket.Bind({0, address.port});
  }

  void Send(std::string_view text, const SiteSocket& to) const { socket.SendTo(AsBytes(text), to.address); }
  std::string Receive() const {
    std::array<uint8_t, 64> buffer;
    platform::Endpoint from;
    platform::SocketResult result;
    test::WaitUntil([&] { return (result = socket.RecvFrom(buffer, from)).ok(); });
    return std::string(AsText(ByteSpan(buffer).first(result.count)));
  }

  platform::Socket socket;
  const platform::Endpoint address;
};

TEST(NatLabTest, RoutersLetInOnlyWhatWasPunchedAndLinksLosePackets) {
  REQUIRE_NAT_LAB();
  test::NatLab lab;
  const test::LabSite& near = lab.AddSite(NatType::PortRestricted);
  const test::LabSite& far = lab.AddSite(NatType::PortRestricted);
  // Resolves every neighbour on the way, so that no later datagram is held back.
  const SiteSocket a(near), b(far), open(lab.AddSite(NatType::Open));
  for (const SiteSocket* socket : {&a, &b}) {
    socket->Send("warm", open);
    ASSERT_EQ(open.Receive(), "warm");
  }

  a.Send("unsolicited", b);
  a.Send("behind it", open);
  ASSERT_EQ(open.Receive(), "behind it");
  b.Send("punch", a);
  EXPECT_EQ(a.Receive(), "punch");

  far.SetLoss(100);
  a.Send("lost", b);
  far.SetLoss(0);
  far.SetRate(1000);
  a.Send("through", b);
  EXPECT_EQ(b.Receive(), "through");
}

}  // namespace
}  // namespace zrp2p
