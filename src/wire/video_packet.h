// The frame around tracker, torrent and upload-test messages: a 16-byte header, the body, and an end marker.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

// On the wire a command is the signed reading of its 16 bits.
enum class PacketCommand : int16_t {
  None = 0,
  Login = static_cast<int16_t>(0xE9A4),
  Logout = static_cast<int16_t>(0xE9A5),
  Heartbeat = static_cast<int16_t>(0xE9A6),
  ReportResource = static_cast<int16_t>(0xE9A7),
  QuerySeed = static_cast<int16_t>(0xE9A8),
  UploadTestLogin = static_cast<int16_t>(0xEB1E),
  UploadTestData = static_cast<int16_t>(0xEB1F),
  Torrent = static_cast<int16_t>(0xEB7F),
};

struct CVideoPacketHead {
  int64_t clientId = 0;
  PacketCommand command = PacketCommand::None;
  int8_t reserved2 = 0;
  int8_t flag = 0;  // 1 in tracker requests
  int32_t reserved4 = 0;
  int32_t platform = 0;
  int64_t sendTime = 0;
  int32_t reserved7 = 0;
  int32_t reserved8 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.clientId);
    f.Required(1, self.command);
    f.Required(2, self.reserved2);
    f.Required(3, self.flag);
    f.Required(4, self.reserved4);
    f.Required(5, self.platform);
    f.Required(6, self.sendTime);
    f.Optional(7, self.reserved7);
    f.Optional(8, self.reserved8);
  }
};

// The route records are for the servers' own use. This library writes them empty and only checks their types, so their
// fields go by tag.
struct CVideoPacketRouteRecordA {
  std::string text0, text1, text5, text9;
  int32_t number2 = 0, number3 = 0, number4 = 0, number6 = 0, number7 = 0, number8 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.text0);
    f.Required(1, self.text1);
    f.Optional(2, self.number2);
    f.Optional(3, self.number3);
    f.Optional(4, self.number4);
    f.Optional(5, self.text5);
    f.Optional(6, self.number6);
    f.Optional(7, self.number7);
    f.Optional(8, self.number8);
    f.Optional(9, self.text9);
  }
};

struct CVideoPacketRouteRecordB {
  std::string text0, text1, text3, text5, text6, text7, text8;
  int32_t number2 = 0, number4 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Optional(0, self.text0);
    f.Optional(1, self.text1);
    f.Optional(2, self.number2);
    f.Optional(3, self.text3);
    f.Optional(4, self.number4);
    f.Optional(5, self.text5);
    f.Optional(6, self.text6);
    f.Optional(7, self.text7);
    f.Optional(8, self.text8);
  }
};

struct CVideoPacketRouteInfo {
  int16_t number3 = 0;
  int32_t number0 = 0, number1 = 0, number4 = 0, number9 = 0, number13 = 0;
  int64_t number2 = 0, number12 = 0, number14 = 0, number15 = 0;
  std::string text5, text6, text7, text8, text10, text11, text17;
  CVideoPacketRouteRecordA recordA;
  CVideoPacketRouteRecordB recordB;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Optional(0, self.number0);
    f.Optional(1, self.number1);
    f.Optional(2, self.number2);
    f.Optional(3, self.number3);
    f.Optional(4, self.number4);
    f.Optional(5, self.text5);
    f.Optional(6, self.text6);
    f.Optional(7, self.text7);
    f.Optional(8, self.text8);
    f.Optional(9, self.number9);
    f.Optional(10, self.text10);
    f.Optional(11, self.text11);
    f.Optional(12, self.number12);
    f.Optional(13, self.number13);
    f.Optional(14, self.number14);
    f.Optional(15, self.number15);
    f.Optional(16, self.recordA);
    f.Optional(17, self.text17);
    f.Optional(18, self.recordB);
  }
};

namespace zrp2p {

struct PacketAuthInfo {
  std::string reserved1;
  int8_t reserved2 = 0;
  std::string sessionKey;
  int64_t uin = 0;
  std::string reserved5;
  uint32_t reserved6 = 0;
  int8_t flag = 1;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.reserved1);
    f.Required(2, self.reserved2);
    f.Required(3, self.sessionKey);
    f.Optional(4, self.uin);
    f.Optional(5, self.reserved5);
    f.Optional(6, self.reserved6);
    f.Optional(7, self.flag);
  }
};

}  // namespace zrp2p

struct CVideoPacketExtRecord {
  int16_t number1 = 0;
  int32_t number2 = 0;
  std::string text3;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Optional(1, self.number1);
    f.Optional(2, self.number2);
    f.Optional(3, self.text3);
  }
};

struct CVideoPacketBody {
  CVideoPacketHead head;
  CVideoPacketRouteInfo route;
  std::vector<zrp2p::PacketAuthInfo> auth;
  std::string payload;  // the command's own message, encoded
  std::vector<CVideoPacketExtRecord> extensions;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.head);
    f.Required(1, self.route);
    f.Optional(2, self.auth);
    f.Optional(3, self.payload);
    f.Optional(4, self.extensions);
  }
};

// A sender fills `body` and calls encode; a receiver calls setRawData, then decode. Never writes the log.
class CVideoPacket {
 public:
  enum Result : int32_t { kOk = 0, kBadSize = -1, kBadBody = -2, kBadMarker = -3, kLengthMismatch = -4 };
  static constexpr size_t kMinFrameSize = 17;
  static constexpr size_t kMaxFrameSize = 2 << 20;

  // For readers of a TCP stream: the length that the frame at the start of `stream` claims, once that many bytes are
  // there; otherwise 0. Nothing else is checked.
  static size_t WholeFrameLength(ByteSpan stream);

  // The frame of a packet that holds nothing else; empty when it cannot be encoded.
  static Bytes MakeFrame(PacketCommand command, ByteSpan message, int64_t clientId = 0);

  // A message too long for any frame leaves the payload empty.
  void setPayload(ByteSpan message);
  ByteSpan payload() const { return AsBytes(body.payload); }

  Result encode();
  Result setRawData(ByteSpan bytes);
  Result decode();
  // Whether the frame held has its two markers and at least the minimum length.
  bool check() const;
  ByteSpan frame() const { return m_frame; }

  CVideoPacketBody body;

 private:
  Bytes m_frame;
};
