// A datagram goes through the dispatcher to a downloading or an uploading channel. Their listener is given only numbers
// that it can use unchecked, and only the peer can change a channel. The UDP service has no socket: nothing is sent.

#include <cstdlib>

#include "p2p/peer_channel.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/registry_listener.h"
#include "store/cache/piece_map.h"

using namespace zrp2p;

namespace {

constinit Value<int64_t> ownUin{1};
constexpr int64_t kPeerUin = 2;
constexpr int32_t kBlockPieces = 32;
constexpr platform::Endpoint kPeerAddress{1, 1};

void Require(bool condition) {
  if (!condition) std::abort();
}

void RequirePiece(int32_t sequence, int32_t piece) {
  Require(sequence >= 0 && piece >= 0 && piece < INT32_MAX / kPieceSize);
}

class Scheduler final : public PeerListener, public RegistryListener {
  void PostPeerReq(PeerPacket request) override { PeerChannel("k", ownUin, request, *this).OnRecvPacket(request); }
  void PostReportFileIDs() override {}
  size_t PendingEvents() const override { return 0; }

  void OnPeerFailed(PeerChannel&, int32_t) override {}
  void OnPeerClose(PeerChannel&, bool) override {}
  void OnPeerDataRecv(PeerChannel&, int32_t sequence, int32_t piece, int32_t, uint32_t, ByteSpan data) override {
    RequirePiece(sequence, piece);
    Require(data.size() <= kPieceSize);
  }
  TsBitmapList OnNewUploadPeer(PeerChannel&, int32_t firstSequence, int32_t count) override {
    Require(firstSequence >= 0 && count >= 0);
    return TsBitmapList(count, {firstSequence, 1, Bitmap(64)});
  }
  int32_t GetTsSize(int32_t) override { return kMaxTsSize; }
  int32_t GetBlockPieceCount(int32_t, int32_t) override { return kBlockPieces; }
  int32_t ReadTsData(int32_t sequence, int32_t piece, MutableByteSpan, uint32_t&) override {
    RequirePiece(sequence, piece);
    Require(++m_nReads <= kBlockPieces);
    return sequence % 2 == 0 ? kPieceSize : 0;
  }
  std::optional<int32_t> GetRemainTime() override { return std::nullopt; }

  int32_t m_nReads = 0;
};

// Channel ids never repeat, so a head that decodes is written again with the id of this run's channel.
Bytes AddressTo(const PeerChannel& channel, ByteSpan datagram, int64_t& sender) {
  const auto packet = DecodePeerMessage(datagram, {}).packet;
  if (!packet) return ToBytes(datagram);
  PeerProtocolHead head = packet->head;
  head.channelId = channel.Id();
  sender = head.uin;
  return std::visit([&](const auto& body) { return EncodePeerMessage(head, body); }, packet->body);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scheduler scheduler;
  PeerDataDispatcher::Instance().Start();
  SetRegistryListener(&scheduler);
  PeerChannel channel("k", ownUin, PeerInfo{.publicAddress = kPeerAddress, .uin = kPeerUin}, scheduler);
  channel.SendDataReq(0, 0, 2);

  int64_t sender = -1;
  // From the peer's IP but another port, where a channel still hears its peer.
  publiclib::UdpService::Instance().DispatchData(AddressTo(channel, {data, size}, sender), {kPeerAddress.ip, 2});
  for (const int32_t sequence : {0, INT32_MAX}) channel.HasPiece(sequence, 0);
  Require(sender == kPeerUin || channel.Peer().publicAddress == kPeerAddress);
  Require(sender == kPeerUin || sender == 0 || channel.GetState() == PeerChannel::State::New);
  SetRegistryListener(nullptr);
  return 0;
}
