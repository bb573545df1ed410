#include "p2p/peer_messages.h"

#include <gtest/gtest.h>

#include "base/udp_service.h"
#include "p2p/peer_bitmaps.h"
#include "p2p/punch_method.h"
#include "support/support.h"

namespace zrp2p {
namespace {

using test::Hex;

constexpr int64_t kUin = 0x100000002;

PeerProtocolHead Head(PeerCommand command) { return MakePeerHead(command, 300, kUin, "k"); }

// The head above, then the body.
Bytes Literal(PeerCommand command, const std::string& body) {
  const std::string digit(1, "0123456789abcdef"[static_cast<int>(command)]);
  return Hex("1a 1001 200" + digit + " 3609'1.2.9.183' 4127dc 51012c 630000000100000002 7601'k' 0b " + body);
}

std::optional<PeerPacket> Decode(ByteSpan datagram) { return DecodePeerMessage(datagram, {}).packet; }

// Writing gives the bytes; reading the bytes and writing again does too.
template <class Body>
void ExpectBytes(PeerCommand command, const Body& body, const std::string& hex) {
  const Bytes literal = Literal(command, hex);
  EXPECT_EQ(EncodePeerMessage(Head(command), body), literal) << hex;
  const PeerPacket packet = Decode(literal).value();
  if (command != PeerCommand::HelloReq) {
    EXPECT_EQ(EncodePeerMessage(packet.head, std::get<Body>(packet.body)), literal) << hex;
  }
}

TEST(PeerMessagesTest, MatchLiteralBytes) {
  using enum PeerCommand;
  ExpectBytes(HelloReq, PeerHelloReq{.key = "k"}, "2c 3601'k' 4c");
  ExpectBytes(HelloRsp, PeerHelloRsp{7, "", 0, PeerHelloRsp::Result::Refused}, "2007 3600 4c 5001");
  ExpectBytes(BitmapReq, PeerBitmapReq{"k", 70000, 30}, "2601'k' 3200011170 401e");
  ExpectBytes(BitmapRsp, PeerBitmapRsp{.key = "k"}, "20ff 3601'k' 40ff 5c 690c 790c 890c");
  ExpectBytes(
      BitmapRsp, PeerBitmapRsp{.key = "k", .peers = {{10204, 3, {1, 2}, {0xC0000000, 40000}, {5, 6}, 7}}},
      "20ff 3601'k' 40ff 5c 690c 790c 890001 0a 1127dc 2003 3001 4002 5300000000c0000000 6200009c40 7005 8006 9007 0b");
  ExpectBytes(DataReq, PeerDataReq{"k", 9, 200, 4}, "2601'k' 3009 4100c8 5004");
  ExpectBytes(DataRsp, PeerDataRsp{PeerDataRsp::Result::Ok, "k", 9, 1, 1027, 3, {1, 2, 3}, 0x80000000},
              "2c 3601'k' 4009 5001 610403 7003 8d000003010203 930000000080000000");
  ExpectBytes(DataRsp, PeerDataRsp{PeerDataRsp::Result::Busy, "k"}, "2001 3601'k' 4c 5c 6c 7c 8d000c 9c");
  ExpectBytes(CloseUpload, PeerCloseMsg{}, "2c");
  ExpectBytes(CloseDownload, PeerCloseMsg{}, "2c");

  const PeerPacket withoutResult = Decode(Literal(HelloRsp, "2c 3600 4c")).value();
  EXPECT_EQ(std::get<PeerHelloRsp>(withoutResult.body).result, PeerHelloRsp::Result::Accepted);
}

TEST(PeerMessagesTest, BadBodiesAndBadNumbersAreNoPacket) {
  using enum PeerCommand;
  const std::pair<PeerCommand, const char*> cases[] = {
      {HelloRsp, "2c 3600"},                                                  // cut short
      {PeerCommand{12}, "2c"},                                                // not in use
      {BitmapReq, "2601'k' 30ff 401e"},                                       // sequence
      {BitmapReq, "2601'k' 3c 40ff"},                                         // count
      {BitmapRsp, "2c 3601'k' 4c 5001 690c 790001 0a 10ff 2c 390c 0b 890c"},  // a record's sequence
      {BitmapRsp, "2c 3601'k' 427fffffff 5002 690002 0001 0001 790c 890c"},   // sequences that overflow
      {DataReq, "2601'k' 30ff 4c 5001"},                                      // sequence
      {DataReq, "2601'k' 3c 40ff 5001"},                                      // piece
      {DataReq, "2601'k' 3c 4c 50ff"},                                        // count
      {DataReq, "2601'k' 3c 4200400000 5001"},                                // an offset that wraps to 0
      {DataRsp, "2c 3601'k' 4c 5c 6004 7004 8d000003010203"},                 // a length that is not the data's
      {DataRsp, "2c 3601'k' 4c 5c 610800 7003 8d000003010203"},               // a short piece in mid-segment
      {DataRsp, "2c 3601'k' 4c 5200400000 6003 7003 8d000003010203"},         // an offset that wraps to 0
      {DataRsp, "2c 3601'k' 40ff 5c 6003 7003 8d000003010203"},               // sequence
  };
  for (const auto& [command, body] : cases) {
    const PeerDecodeResult result = DecodePeerMessage(Literal(command, body), {});
    EXPECT_TRUE(result.hasHead && !result.packet) << body;
  }
}

TEST(PeerMessagesTest, BitmapsTravelAsWords) {
  TsBitmapList bitmaps = {{5, 2000, Bitmap(33)}, {6, 0, Bitmap()}};
  bitmaps[0].blocks.Set(31);
  bitmaps[0].blocks.Set(32);
  const Bytes literal = Literal(PeerCommand::BitmapRsp,
                                "2c 3601'k' 4005 5002 690002 0280000000 0c "
                                "790002 0a 1005 2107d0 390002 0280000000 0001 0b 0a 1006 2c 390c 0b 890c");
  EXPECT_EQ(EncodeBitmapAnswer(Head(PeerCommand::BitmapRsp), bitmaps), literal);

  const auto read = [](ByteSpan datagram) {
    return ReadBitmapAnswer(std::get<PeerBitmapRsp>(Decode(datagram).value().body));
  };
  const TsBitmapList received = read(literal);
  EXPECT_TRUE(received.HasPiece(5, 31) && received.HasPiece(5, 32) && !received.HasPiece(5, 0));

  const TsBitmapList wordsOnly =
      read(Literal(PeerCommand::BitmapRsp, "2c 3601'k' 4005 5002 690002 0001 0002 790c 890c"));
  EXPECT_TRUE(wordsOnly.HasPiece(5, 0) && wordsOnly.HasPiece(6, 1) && !wordsOnly.HasPiece(6, 0));
}

TEST(PeerMessagesTest, ALongBitmapAnswerIsCutToWhatAPeerCanReceive) {
  TsBitmapList bitmaps;
  for (int32_t i = 0; i < 500; ++i) bitmaps.push_back({i, 1 << 21, Bitmap::FromWords({0x12345678, 0x12345678})});
  const Bytes datagram = EncodeBitmapAnswer(Head(PeerCommand::BitmapRsp), bitmaps);
  EXPECT_LE(datagram.size(), publiclib::UdpService::kMaxDatagram);
  const auto answer = std::get<PeerBitmapRsp>(Decode(datagram).value().body);
  EXPECT_GT(answer.count, 100);
  EXPECT_EQ(answer.records.back().sequence, answer.count - 1);
}

TEST(PunchMethodTest, DependsOnBothClasses) {
  const char* rows[] = {"30011113", "30011113", "30011113", "30011213", "30022213", "30011113", "33333333"};
  for (uint8_t own = 0; own < std::size(rows); ++own) {
    std::string row;
    for (int32_t peer = -1; peer <= 6; ++peer)
      row += std::to_string(static_cast<int>(GetPunchMethod(NatType{own}, peer)));
    EXPECT_EQ(row, rows[own]);
  }
}

}  // namespace
}  // namespace zrp2p
