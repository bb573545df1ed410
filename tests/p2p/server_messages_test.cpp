// The bytes here are worked out by hand, so that a mistake which the library shares with a stand-in cannot hide.
#include <gtest/gtest.h>

#include "p2p/peer_server.h"
#include "p2p/punch_messages.h"
#include "p2p/tracker_messages.h"
#include "p2p/upload_test_messages.h"
#include "support/support.h"

namespace zrp2p {
namespace {

using kor::Decode;
using kor::Encode;
using platform::Endpoint;
using test::Hex;

const std::string kVersionHead = "0A 06 09 '1.2.9.183' 0B";
constexpr Endpoint kLocal{0xC0A80102, 1863};   // 192.168.1.2
constexpr Endpoint kPublic{0x0A0102C8, 8080};  // 10.1.2.200; both are negative as signed numbers in network order

TEST(TrackerMessages, RequestsAreWrittenFieldByField) {
  EXPECT_EQ(Encode(PsLoginReq{{}, "id", PsServerAddr::From(kLocal)}),
            Hex(kVersionHead + "16 02 'id'  26 00  3C  42 0201A8C0  51 4707"));
  EXPECT_EQ(Encode(PsLogoutReq{}), Hex(kVersionHead));
  EXPECT_EQ(Encode(PsReportResourceReq{{}, {"7"}, {{"12"}}, true}),
            Hex(kVersionHead + "19 0001 06 01 '7'  29 0001 0A 06 02 '12' 1C 2C 36 00 0B  39 0C  40 01"));
  EXPECT_EQ(Encode(PsQuerySeedReq{{}, "12", 40000, NatType::Unknown}),
            Hex(kVersionHead + "16 02 '12'  22 00009C40  36 00  49 0C  50 05"));

  const PsHeartBeatReq heartbeat{.uploadChannels = 7,
                                 .nat = NatType::PortRestricted,
                                 .inBackground = true,
                                 .punchServer = PsServerAddr::From(kPublic),
                                 .local = PsServerAddr::From(kLocal),
                                 .platform = 10204,
                                 .playing = true};
  EXPECT_EQ(
      Encode(heartbeat),
      Hex(kVersionHead + "1C 2C 3C  40 07  50 03  60 01  73 00000000C802010A  82 0000901F  96 00"
                         "B2 0201A8C0  C1 4707  DC EC  F00F 01  FC10 FC11 FC12 FC13 FC14 FC15 FC16 FC17 FC18 FC19"
                         "FC1A FC1B FC1C FC1D FC1E FC1F FC20 FC21 FC22  F123 27DC  FC24  F025 01  FC26 FC27 FC28"));
}

TEST(TrackerMessages, LoginAnswerIsRead) {
  const auto answer = Decode<PsLoginRsp>(
      Hex("01 012E  13 0000000100000002  26 03 'key'  3A 00 19 10 04 2C 0B"
          "4A 09 0001 0A 02 0201A8C0 11 4707 0B  19 0C 0B  53 00000000C802010A  62 0000901F  70 09"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->result, PsResult::Redirect);
  EXPECT_EQ(answer->uin, 0x100000002);
  EXPECT_EQ(answer->sessionKey, "key");
  EXPECT_EQ(answer->heartbeat.interval, 25);
  EXPECT_EQ(answer->heartbeat.maxFailures, 4);
  ASSERT_EQ(answer->servers.login.size(), 1u);
  EXPECT_EQ(answer->servers.login[0].ToEndpoint(), kLocal);
  EXPECT_TRUE(answer->servers.query.empty());
  EXPECT_EQ(answer->publicAddress.ToEndpoint(), kPublic);

  EXPECT_TRUE(Decode<PsLoginRsp>(Hex("0C")));
  EXPECT_FALSE(Decode<PsLoginRsp>(Hex("10 01")));
  EXPECT_EQ(Decode<PsHeartBeatRsp>(Hex("01 2713  10 01  2C  39 0001 06 01 'x'"))->result, PsResult::SessionInvalid);
  EXPECT_EQ(ResultCode(Decode<PsReportResourceRsp>(Hex("00 FF"))->result), -1);
}

TEST(TrackerMessages, SeedsBecomePeersWithoutThePlayerItself) {
  const std::string seed = "0A 01 27DC 10 03 22 0201A8C0 31 4707 43 00000000C802010A 52 0000901F 62 0100007F 71 401F";
  const std::string rest = "1C  26 02 '12'  3A 09 0002" + seed + "80 05 0B" + seed + "80 06 0B  0B  40 09";
  std::vector<PeerInfo> peers;
  ASSERT_EQ(DecodeQuerySeedRsp(Hex("0C" + rest), 5, peers), 0);
  ASSERT_EQ(peers.size(), 1u);
  EXPECT_EQ(peers[0].uin, 6);
  EXPECT_EQ(peers[0].platform, 10204);
  EXPECT_EQ(peers[0].natType, NatType::PortRestricted);
  EXPECT_EQ(peers[0].innerAddress, kLocal);
  EXPECT_EQ(peers[0].publicAddress, kPublic);
  EXPECT_EQ(peers[0].relayAddress, (Endpoint{platform::kLoopback, 8000}));
  EXPECT_EQ(Decode<PsQuerySeedRsp>(Hex("0C" + rest))->total, 9);

  EXPECT_EQ(DecodeQuerySeedRsp(Hex("01 2713" + rest), 5, peers), 10003);
  EXPECT_EQ(DecodeQuerySeedRsp(Hex("0C 1C 26 00"), 5, peers), 0);
  EXPECT_EQ(DecodeQuerySeedRsp(Hex("0C 1C 26 00 3A 0B"), 5, peers), kPsUndecodable);
  EXPECT_EQ(peers.size(), 1u);
}

TEST(PunchMessages, AreBareRecordsBehindTheirHead) {
  const auto head = [](const std::string& command) { return "1A 1C" + command + "36 09 '1.2.9.183' 0B"; };
  const auto For = PunchProtocolHead::For;
  EXPECT_EQ(Encode(PunchLoginReq{For(PunchCommand::Login), 0x90000001}), Hex(head("2C") + "23 0000000090000001"));
  EXPECT_EQ(Encode(PunchLoginReq{For(PunchCommand::Logout), 5}), Hex(head("20 03") + "20 05"));
  EXPECT_EQ(Encode(PunchHeartBeatReq{For(PunchCommand::Heartbeat), 5}), Hex(head("20 05") + "20 05 3C 4C 5C"));
  EXPECT_EQ(Encode(PunchRelayReq{For(PunchCommand::RelayReq), 9, "1.2.3.4", 8000, 5, "5.6.7.8", 40000}),
            Hex(head("20 0B") + "20 09  36 07 '1.2.3.4'  41 1F40  50 05  66 07 '5.6.7.8'  72 00009C40"));
  EXPECT_EQ(Encode(PunchRelayRsp{For(PunchCommand::PunchRsp), 9, 0}), Hex(head("20 08") + "20 09 3C"));

  const auto answer = Decode<PunchServerRsp>(Hex("1A 1C 20 06 0B  20 FE  36 07 '1.2.3.4'  41 1F40"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->head.command, PunchCommand::HeartbeatRsp);
  EXPECT_EQ(answer->result, kPunchResultLoginAgain);
  EXPECT_EQ(answer->ip, "1.2.3.4");
  EXPECT_EQ(answer->port, 8000);
}

TEST(UploadTestMessages, AreWrittenAndRead) {
  EXPECT_EQ(Encode(UploadTestReq{}), Hex("1C 2C"));
  EXPECT_EQ(Encode(UploadTestData{true, "AA"}), Hex("10 01  26 02 'AA'"));

  const auto login = Decode<UploadTestLoginRsp>(Hex("11 271A  20 4D  31 03E8  43 0000000100000005"));
  ASSERT_TRUE(login);
  EXPECT_EQ(std::tuple(login->ret, login->uin, login->durationMs, login->maxBytes),
            std::tuple(UploadTestLoginRsp::kAccepted, 77, 1000u, 5u));
  const auto result = Decode<UploadTestResultRsp>(Hex("10 02  25 4079080000000000"));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_EQ(result->speed, 400.5);
}

}  // namespace
}  // namespace zrp2p
