#include "p2p/stun.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/shared_state.h"
#include "p2p/stun_helper.h"
#include "support/support.h"

namespace zrp2p::stun {
namespace {

using test::Hex;

constexpr Endpoint kServer{0x01010101, 3478};
const std::string kMapped = "0001 0008 0001 1388 01020304 ";  // 1.2.3.4:5000
const std::string kMappedElsewhere = "0001 0008 0001 1389 01020304 ";
const std::string kChanged = "0005 0008 0001 0d97 02020202 ";

Bytes Answer(ByteSpan request, const std::string& attributes, const char* type = "0101") {
  const Bytes body = Hex(attributes);
  Bytes answer = Hex(type);
  AppendBigEndian(answer, static_cast<uint16_t>(body.size()));
  answer.insert(answer.end(), request.begin() + 4, request.begin() + 20);
  answer.insert(answer.end(), body.begin(), body.end());
  return answer;
}

TEST(StunMessageTest, RequestsMatchLiteralBytes) {
  Message message = BuildBindingRequest("user", true, true, 9);
  EXPECT_EQ(message.id[0], 9);
  message.id.fill('i');
  EXPECT_EQ(stunEncodeMessage(message, "secret"),
            Hex("0001 0028 'iiiiiiiiiiiiiiii' 0003 0004 00000006 0006 0004 'user' 0008 0014 'hmac-not-implemented'"));
}

TEST(StunMessageTest, AttributesAreCheckedByType) {
  const test::LogCapture log;  // the log reads the values too
  const std::pair<const char*, bool> cases[] = {
      {"8022 0004 'name' 0021 0000 0009 0004 00000414 ", true},
      {"8fff 0002 0000 ", true},
      {"7fff 0000 ", false},
      {"0004 0008 0002 1388 01020304 ", false},
      {"0004 0004 0001 1388 ", false},
      {"0006 0003 'abc' ", false},
      {"0009 0002 0000 ", false},
      {"8fff 0100 ", false},
  };
  for (const auto& [attribute, accepted] : cases) {
    Message message;
    EXPECT_EQ(stunParseMessage(Answer(Bytes(20), attribute + kMapped), message), accepted) << attribute;
    EXPECT_EQ(message.Address(Attribute::MappedAddress) == (Endpoint{0x01020304, 5000}), accepted) << attribute;
  }
}

TEST(NatTestTest, TheAnswersDecideTheResult) {
  using enum NatTest::Test;
  const std::string first = kMapped + kChanged;
  const struct {
    std::map<int, std::string> answers;
    bool behindNat;
    Result result;
  } cases[] = {
      {{{kTestII, kMapped}}, true, Result::Blocked},
      {{{kTestI, first}}, false, Result::Firewall},
      {{{kTestI, first}, {kTestII, kMapped}}, false, Result::Open},
      {{{kTestI, first}, {kTestII, "7fff 0000"}, {kTestI2, kMappedElsewhere}}, true, Result::IndependentFilter},
      {{{kTestI, first}, {kTestIII, kMapped}, {kTestI2, kMapped}}, true, Result::AddressFilter},
      {{{kTestI, first}, {kTestI2, kMapped}}, true, Result::PortFilter},
      {{{kTestI, first}, {kTestI2, ""}}, true, Result::PortFilter},
      {{{kTestI, first}, {kTestIII, kMapped}, {kTestI2, kMappedElsewhere}}, true, Result::DependentMapping},
  };
  // Each test's socket, destination and change flags.
  const std::map<int, std::tuple<size_t, Endpoint, uint8_t>> expected = {
      {kTestI, {0, kServer, 0}},   {kTestI2, {0, {0x02020202, 3478}, 0}},  {kTestII, {1, kServer, 4}},
      {kTestIII, {1, kServer, 2}}, {kHairpin, {0, {0x01020304, 5000}, 0}},
  };
  for (const auto& [answers, behindNat, result] : cases) {
    NatTest natTest(kServer);
    int rounds = 0;
    for (; const auto requests = natTest.NextRound(); ++rounds) {
      for (const auto& [socket, to, datagram] : *requests) {
        ASSERT_EQ(datagram.size(), 28u);
        EXPECT_EQ(std::tuple(socket, to, datagram.back()), expected.at(datagram[4]));
        if (answers.contains(datagram[4])) natTest.OnDatagram(Answer(datagram, answers.at(datagram[4])));
      }
    }
    EXPECT_EQ(natTest.Decide(behindNat), result);
    EXPECT_EQ(rounds, result == Result::Blocked ? 7 : 8);
  }
}

TEST(NatTestTest, ForgedIncompleteAndErrorAnswersDoNotCount) {
  NatTest natTest(kServer);
  const std::vector<NatTest::Request> requests = natTest.NextRound().value();
  for (const NatTest::Request& request : requests) {
    Bytes forged = Answer(request.datagram, kMapped);
    forged[19] ^= 1;
    natTest.OnDatagram(forged);
    natTest.OnDatagram(ByteSpan(request.datagram).first(19));
    natTest.OnDatagram(Answer(request.datagram, "0009 0004 00000414", "0111"));
  }
  natTest.OnDatagram(Answer(requests[0].datagram, kChanged));
  EXPECT_EQ(natTest.NextRound().value().size(), requests.size());
}

class StunHelperTest : public testing::Test {
 protected:
  static constexpr uint32_t kPublicIp = 0x0A0B0C0D;
  static constexpr int64_t kDay = 86400;

  // A STUN server that the test's own thread runs.
  StunHelperTest() {
    m_server.Open(platform::Socket::Kind::Udp);
    m_server.Bind({platform::kLoopback, 0});
    GlobalConfig::StunServerHost.Set("127.0.0.1");
    GlobalConfig::StunServerPort.Set(m_server.LocalEndpoint().port);
    GlobalConfig::StunInterval.Set(1);
    SharedState::PublicAddress.Set({kPublicIp, 1863});
  }

  // Answers every request, so that the test finds an open host.
  void RunToEnd() {
    m_helper.Start();
    ASSERT_TRUE(test::WaitUntil([&] {
      Bytes request(64);
      for (Endpoint from; m_server.RecvFrom(request, from).ok(); ++m_nRequests) {
        m_server.SendTo(Answer(request, Format("0001 0008 0001 %04x 7f000001", from.port)), from);
      }
      return m_helper.GetState() == StunHelper::State::Ended;
    }));
  }

  static Bytes File(uint32_t count, const std::vector<AddressRecord>& records) {
    Bytes file;
    AppendLittleEndian(file, count);
    for (const AddressRecord& record : records) {
      file.push_back(static_cast<uint8_t>(record.value));
      AppendLittleEndian(file, record.saveTime);
      AppendLittleEndian(file, record.ip);
    }
    return file;
  }

  test::TestClock m_clock;
  const int64_t m_nNow = UnixTime();
  const std::string m_strPath = AppDataPath("stun.dat");
  platform::Socket m_server;
  int m_nRequests = 0;
  StunHelper m_helper;
};

TEST_F(StunHelperTest, ARecentClassIsReusedAndTheOldestOtherRecordMakesRoom) {
  GlobalConfig::NatTypeSaveNum.Set(2);
  const AddressRecord own{3, m_nNow - 3 * kDay, kPublicIp}, older{1, m_nNow - 2 * kDay, 1}, newer{1, m_nNow - kDay, 2};
  test::WriteFile(m_strPath, File(INT32_MAX, {newer, own, older}));
  RunToEnd();
  EXPECT_EQ(SharedState::Nat(), NatType::PortRestricted);
  EXPECT_EQ(m_nRequests, 0);
  EXPECT_EQ(test::ReadFile(m_strPath), File(2, {newer, own}));
}

TEST_F(StunHelperTest, ExpiredRecordsAndThoseBehindABadOneAreMeasuredAgain) {
  const AddressRecord other{1, m_nNow - 30 * kDay, 1};
  test::WriteFile(m_strPath,
                  File(4, {{3, m_nNow - 8 * kDay, kPublicIp}, other, {200, m_nNow, 2}, {4, m_nNow, kPublicIp}}));
  const test::LogCapture log;
  RunToEnd();
  EXPECT_EQ(SharedState::Nat(), NatType::Open);
  EXPECT_EQ(test::ReadFile(m_strPath), File(2, {other, {0, m_nNow, kPublicIp}}));
  EXPECT_TRUE(log.Contains(AsText(Hex("'[StunHelper] NAT' c0e0 d0cd ceaa '0'"))));  // GBK
}

TEST_F(StunHelperTest, AFailureIsReportedAndAStopEndsThePause) {
  GlobalConfig::StunServerHost.Set("stun.invalid");
  GlobalConfig::StunInterval.Set(INT32_MAX);
  GlobalConfig::StunMaxInterval.Set(3600);
  while (Reportor::Instance().PopReport()) {
  }
  const test::LogCapture log;
  m_helper.Start();
  ASSERT_TRUE(test::WaitUntil([&] { return log.Contains("wait 3600 sec"); }));
  m_helper.StopAndWait();
  EXPECT_EQ(SharedState::Nat(), NatType::Unknown);
  const auto values = Reportor::Instance().PopReport().value().values;
  EXPECT_EQ(values.at("svrType") + " " + values.at("errCode") + " " + values.at("svrRetCode"), "5 66561 -1");
}

}  // namespace
}  // namespace zrp2p::stun
