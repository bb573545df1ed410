// Between the cache's block bitmaps and the bitmap answer that carries them.
#pragma once

#include <cstdint>

#include "p2p/peer_messages.h"
#include "store/cache/bitmap.h"

namespace zrp2p {

// More records than this never fit a datagram.
inline constexpr int32_t kMaxBitmapsPerAnswer = 512;

// The datagram, with as many of the leading bitmaps as a peer can receive.
Bytes EncodeBitmapAnswer(const PeerProtocolHead& head, const TsBitmapList& bitmaps);
TsBitmapList ReadBitmapAnswer(const PeerBitmapRsp& answer);

}  // namespace zrp2p
