// What two players say to each other. A datagram is one message with no frame around it: the head as field 1, then the
// fields of the command's body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "p2p/peer_info.h"
#include "wire/zel_stream.h"

namespace zrp2p {

inline constexpr int32_t kPeerProtocol = 1;

// Requests are odd and go to the other side's uploading channel; answers are even and go to its downloading channel.
enum class PeerCommand : int32_t {
  HelloReq = 1,
  HelloRsp = 2,
  BitmapReq = 3,
  BitmapRsp = 4,
  DataReq = 5,
  DataRsp = 6,
  CloseUpload = 13,
  CloseDownload = 14,
};

constexpr bool IsPeerRequest(PeerCommand command) { return static_cast<int32_t>(command) % 2 != 0; }

struct PeerProtocolHead {
  int32_t protocol = kPeerProtocol;
  PeerCommand command{};
  std::string version;
  int32_t platform = 0;
  int32_t channelId = 0;  // always the id of the side that asks
  int64_t uin = 0;        // the sender's; 0 in a refusal
  std::string key;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.protocol);
    f.Required(2, self.command);
    f.Required(3, self.version);
    f.Required(4, self.platform);
    f.Required(5, self.channelId);
    f.Required(6, self.uin);
    f.Optional(7, self.key);
  }
};

struct PeerHelloReq {
  int64_t reserved2 = 0;
  std::string key;
  int32_t reserved4 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.reserved2);
    f.Required(3, self.key);
    f.Required(4, self.reserved4);
  }
};

struct PeerHelloRsp {
  enum class Result : int32_t { Accepted = 0, Refused = 1 };

  int64_t requesterUin = 0;  // only in a refusal
  std::string key;
  int32_t reserved4 = 0;
  Result result = Result::Accepted;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.requesterUin);
    f.Required(3, self.key);
    f.Required(4, self.reserved4);
    f.Optional(5, self.result);
  }
};

struct PeerBitmapReq {
  std::string key;
  int32_t firstSequence = 0;
  int32_t count = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.key);
    f.Optional(3, self.firstSequence);
    f.Optional(4, self.count);
  }
};

struct PeerTsBitmap {
  int32_t sequence = 0;
  int32_t size = 0;
  std::vector<int32_t> words;  // bit i of word i / 32 is set when block i is complete

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.sequence);
    f.Required(2, self.size);
    f.Required(3, self.words);
  }
};

// This library sends none and ignores those that it receives.
struct PeerRecord {
  uint16_t platform = 0;
  int8_t natType = 0;
  platform::Endpoint innerAddress, publicAddress, relayAddress;
  int64_t uin = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.platform);
    f.Required(2, self.natType);
    f.Required(3, self.innerAddress.ip);
    f.Required(4, self.innerAddress.port);
    f.Required(5, self.publicAddress.ip);
    f.Required(6, self.publicAddress.port);
    f.Required(7, self.relayAddress.ip);
    f.Required(8, self.relayAddress.port);
    f.Required(9, self.uin);
  }
};

struct PeerBitmapRsp {
  enum class Result : int32_t { Ok = 0, NoRecords = -1 };

  Result result = Result::NoRecords;
  std::string key;
  int32_t firstSequence = -1;
  int32_t count = 0;
  std::vector<int32_t> firstWords;  // word 0 of each record; they stand in for the records when there are none
  std::vector<PeerTsBitmap> records;
  std::vector<PeerRecord> peers;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.result);
    f.Required(3, self.key);
    f.Required(4, self.firstSequence);
    f.Required(5, self.count);
    f.Required(6, self.firstWords);
    f.Required(7, self.records);
    f.Required(8, self.peers);
  }
};

struct PeerDataReq {
  std::string key;
  int32_t sequence = 0;
  int32_t firstPiece = 0;
  int32_t count = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.key);
    f.Required(3, self.sequence);
    f.Required(4, self.firstPiece);
    f.Required(5, self.count);
  }
};

// One piece.
struct PeerDataRsp {
  enum class Result : int32_t { Ok = 0, Busy = 1, NotReadable = 2, WrongPeer = 3 };

  Result result = Result::Ok;
  std::string key;
  int32_t sequence = 0;
  int32_t piece = 0;
  int32_t tsSize = 0;
  int32_t length = 0;
  Bytes data;
  uint32_t checkWord = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.result);
    f.Required(3, self.key);
    f.Required(4, self.sequence);
    f.Required(5, self.piece);
    f.Required(6, self.tsSize);
    f.Required(7, self.length);
    f.Required(8, self.data);
    f.Optional(9, self.checkWord);
  }
};

struct PeerCloseMsg {
  int32_t reserved2 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(2, self.reserved2);
  }
};

// A received message. Its body is the one that the head's command names, and its numbers are safe to use: no sequence,
// piece or count is negative, and a piece's byte offset fits 32 bits.
struct PeerPacket {
  using Body =
      std::variant<PeerHelloReq, PeerHelloRsp, PeerBitmapReq, PeerBitmapRsp, PeerDataReq, PeerDataRsp, PeerCloseMsg>;

  PeerProtocolHead head;
  Body body;
  platform::Endpoint from;

  // The description of a player that is known only by this message.
  PeerInfo Sender() const;
};

// A head with this library's protocol, version and platform.
PeerProtocolHead MakePeerHead(PeerCommand command, int32_t channelId, int64_t uin, std::string key);

template <class Body>
Bytes EncodePeerMessage(const PeerProtocolHead& head, const Body& body) {
  kor::ZelOutputStream stream;
  stream.write(head, 1);
  Body::Describe(body, stream);
  return stream.take();
}

struct PeerDecodeResult {
  bool hasHead = false;              // without one the datagram is no peer message at all
  std::optional<PeerPacket> packet;  // nothing for another protocol, an unused command, a bad body or a bad number
};
PeerDecodeResult DecodePeerMessage(ByteSpan datagram, platform::Endpoint from);

// These two are safe on any thread under any lock, and true when their last datagram went out whole.
bool SendPeerDatagram(ByteSpan datagram, platform::Endpoint to);
// Hello answers outside any channel, for a punch or a refusal: `PeerHelloReqNum` copies, and one more when `to` has
// this player's public IP.
bool SendPeerHelloRsp(int64_t uin, int64_t requesterUin, int32_t channelId, platform::Endpoint to, bool accepted);

}  // namespace zrp2p
