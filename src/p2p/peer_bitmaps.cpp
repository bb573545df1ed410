#include "p2p/peer_bitmaps.h"

#include <span>

#include "base/udp_service.h"

namespace zrp2p {
namespace {

PeerBitmapRsp MakeAnswer(const std::string& key, std::span<const TsBitmap> bitmaps) {
  if (bitmaps.empty()) return {.key = key};
  PeerBitmapRsp answer{PeerBitmapRsp::Result::Ok, key, bitmaps.front().sequenceId,
                       static_cast<int32_t>(bitmaps.size())};
  for (const TsBitmap& bitmap : bitmaps) {
    const std::vector<uint32_t>& words = bitmap.blocks.Words();
    answer.firstWords.push_back(words.empty() ? 0 : static_cast<int32_t>(words.front()));
    answer.records.push_back({bitmap.sequenceId, bitmap.fileSize, {words.begin(), words.end()}});
  }
  return answer;
}

}  // namespace

Bytes EncodeBitmapAnswer(const PeerProtocolHead& head, const TsBitmapList& bitmaps) {
  constexpr size_t kLimit = publiclib::UdpService::kMaxDatagram;
  for (size_t count = bitmaps.size();;) {
    Bytes datagram = EncodePeerMessage(head, MakeAnswer(head.key, std::span(bitmaps).first(count)));
    if (datagram.size() <= kLimit || count == 0) return datagram;
    count = count * kLimit / datagram.size();
  }
}

TsBitmapList ReadBitmapAnswer(const PeerBitmapRsp& answer) {
  TsBitmapList bitmaps;
  for (const PeerTsBitmap& record : answer.records) {
    bitmaps.push_back({record.sequence, record.size, Bitmap::FromWords({record.words.begin(), record.words.end()})});
  }
  if (!bitmaps.empty()) return bitmaps;
  int32_t sequence = answer.firstSequence;
  for (const int32_t word : answer.firstWords) {
    bitmaps.push_back({sequence++, 0, Bitmap::FromWords({static_cast<uint32_t>(word)})});
  }
  return bitmaps;
}

}  // namespace zrp2p
