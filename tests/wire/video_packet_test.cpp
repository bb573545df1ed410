#include "wire/video_packet.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace {

using test::Hex;

Bytes Frame(const std::string& bodyHex) {
  Bytes frame = Hex("26 00000000 01 00000000 00000000 0000" + bodyHex + "28");
  frame[4] = static_cast<uint8_t>(frame.size());
  return frame;
}

int32_t Decode(const Bytes& frame) {
  CVideoPacket packet;
  const int32_t result = packet.setRawData(frame);
  return result != CVideoPacket::kOk ? result : packet.decode();
}

TEST(VideoPacket, MatchesLiteralBytes) {
  const Bytes expected = Frame(
      "0A 0009 11E9A8 2C 3001 4C 5127DC 620001E240 7C 8C 0B"
      "1A 0C 1C 2C 3C 4C 5600 6600 7600 8600 9C A600 B600 CC DC EC FC0F"
      "   FA10 0600 1600 2C 3C 4C 5600 6C 7C 8C 9600 0B  F61100  FA12 0600 1600 2C 3600 4C 5600 6600 7600 8600 0B 0B"
      "29 0001 0A 1600 2C 3603'key' 4009 5600 6C 7001 0B"
      "36 02'hi'"
      "49 0C");
  CVideoPacket packet;
  packet.body.head = {
      .clientId = 9, .command = PacketCommand::QuerySeed, .flag = 1, .platform = 10204, .sendTime = 123456};
  packet.body.auth.push_back({.sessionKey = "key", .uin = 9});
  packet.setPayload(AsBytes("hi"));
  ASSERT_EQ(packet.encode(), CVideoPacket::kOk);
  EXPECT_EQ(ToBytes(packet.frame()), expected);

  CVideoPacket received;
  ASSERT_EQ(received.setRawData(expected), CVideoPacket::kOk);
  ASSERT_EQ(received.decode(), CVideoPacket::kOk);
  EXPECT_EQ(received.body.head.command, PacketCommand::QuerySeed);
  EXPECT_EQ(received.body.auth.at(0).sessionKey, "key");
  EXPECT_EQ(received.body.payload, "hi");
}

TEST(VideoPacket, NamesWhatIsWrongWithAFrame) {
  const Bytes minimal = Frame("0A 0C 1C 2C 3C 4C 5C 6C 0B 1A 0B");
  const auto changed = [&](size_t index) {
    Bytes frame = minimal;
    ++frame[index];
    return frame;
  };
  EXPECT_EQ(Decode(minimal), 0);
  EXPECT_EQ(Decode(Bytes(16)), -1);
  EXPECT_EQ(Decode(Frame("0A 0C 1C 2C 3C 4C 5C 0B 1A 0B")), -2);
  EXPECT_EQ(Decode(changed(0)), -3);
  EXPECT_EQ(Decode(changed(minimal.size() - 1)), -3);
  EXPECT_EQ(Decode(changed(4)), -4);
}

TEST(VideoPacket, HoldsAtMost2MiB) {
  CVideoPacket packet;
  packet.body.payload.resize(1000);
  ASSERT_EQ(packet.encode(), CVideoPacket::kOk);
  packet.body.payload.resize(1000 + 2097152 - packet.frame().size());
  ASSERT_EQ(packet.encode(), CVideoPacket::kOk);
  EXPECT_EQ(Decode(ToBytes(packet.frame())), 0);

  packet.body.payload += 'x';
  EXPECT_EQ(packet.encode(), CVideoPacket::kBadSize);
  EXPECT_EQ(Decode(Bytes(2097153)), -1);
}

}  // namespace
