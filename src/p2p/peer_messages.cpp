#include "p2p/peer_messages.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/udp_service.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "store/cache/piece_map.h"

namespace zrp2p {
namespace {

// Whether the end of the last of these pieces still has a 32-bit byte offset.
bool IsPieceRange(int32_t first, int32_t count) {
  return first >= 0 && count >= 0 && int64_t{first} + count <= INT32_MAX / kPieceSize;
}

bool HasSoundNumbers(const PeerHelloRsp&) { return true; }

bool HasSoundNumbers(const PeerBitmapReq& request) { return request.firstSequence >= 0 && request.count >= 0; }

bool HasSoundNumbers(const PeerBitmapRsp& answer) {
  if (answer.result != PeerBitmapRsp::Result::Ok) return true;
  return answer.firstSequence >= 0 && answer.count >= 0 &&
         std::cmp_less_equal(answer.firstWords.size(), INT32_MAX - answer.firstSequence) &&
         std::ranges::all_of(answer.records,
                             [](const auto& record) { return record.sequence >= 0 && record.size >= 0; });
}

bool HasSoundNumbers(const PeerDataReq& request) {
  return request.sequence >= 0 && IsPieceRange(request.firstPiece, request.count);
}

bool HasSoundNumbers(const PeerDataRsp& answer) {
  if (answer.sequence < 0 || answer.tsSize < 0 || !IsPieceRange(answer.piece, 1)) return false;
  if (std::cmp_not_equal(answer.length, answer.data.size()) || answer.length > kPieceSize) return false;
  // Only a segment's last piece is short.
  return answer.length == 0 || answer.length == kPieceSize ||
         answer.piece * kPieceSize + answer.length == answer.tsSize;
}

template <class Body>
bool Read(kor::ZelInputStream& stream, PeerPacket& packet) {
  Body& body = packet.body.emplace<Body>();
  Body::Describe(body, stream);
  return HasSoundNumbers(body);
}

// The bodies of a hello request and of a close hold nothing of use, so they are not read.
bool ReadBody(kor::ZelInputStream& stream, PeerPacket& packet) {
  switch (packet.head.command) {
    case PeerCommand::HelloReq: packet.body = PeerHelloReq{}; return true;
    case PeerCommand::HelloRsp: return Read<PeerHelloRsp>(stream, packet);
    case PeerCommand::BitmapReq: return Read<PeerBitmapReq>(stream, packet);
    case PeerCommand::BitmapRsp: return Read<PeerBitmapRsp>(stream, packet);
    case PeerCommand::DataReq: return Read<PeerDataReq>(stream, packet);
    case PeerCommand::DataRsp: return Read<PeerDataRsp>(stream, packet);
    case PeerCommand::CloseUpload:
    case PeerCommand::CloseDownload: packet.body = PeerCloseMsg{}; return true;
  }
  return false;
}

}  // namespace

PeerInfo PeerPacket::Sender() const {
  return {.platform = head.platform,
          .publicAddress = from,
          .uin = head.uin,
          .version = head.version.substr(0, PeerInfo::kMaxVersionLength),
          .kind = PeerKind::Connected};
}

PeerProtocolHead MakePeerHead(PeerCommand command, int32_t channelId, int64_t uin, std::string key) {
  return {kPeerProtocol, command, kVersion, GlobalInfo::PlatformId(), channelId, uin, std::move(key)};
}

PeerDecodeResult DecodePeerMessage(ByteSpan datagram, platform::Endpoint from) {
  PeerDecodeResult result;
  try {
    PeerPacket packet{.from = from};
    kor::ZelInputStream stream(datagram);
    stream.readStruct(packet.head, 1, true);
    result.hasHead = true;
    if (packet.head.protocol == kPeerProtocol && ReadBody(stream, packet)) result.packet = std::move(packet);
  } catch (const kor::ZelException&) {
    if (result.hasHead) LOG_ERROR("zel decode failed !!!");
  }
  return result;
}

bool SendPeerDatagram(ByteSpan datagram, platform::Endpoint to) {
  return std::cmp_equal(publiclib::UdpService::Instance().SendTo(datagram, to), datagram.size());
}

bool SendPeerHelloRsp(int64_t uin, int64_t requesterUin, int32_t channelId, platform::Endpoint to, bool accepted) {
  using enum PeerHelloRsp::Result;
  const Bytes datagram =
      EncodePeerMessage(MakePeerHead(PeerCommand::HelloRsp, channelId, uin, ""),
                        PeerHelloRsp{.requesterUin = requesterUin, .result = accepted ? Accepted : Refused});
  bool sent = false;
  for (int32_t left = GlobalConfig::PeerHelloReqNum(); left > 0; --left) sent = SendPeerDatagram(datagram, to);
  if (to.ip == SharedState::PublicAddress().ip) sent = SendPeerDatagram(datagram, to);
  return sent;
}

}  // namespace zrp2p
