/*
 * Turns a segment's block list into the even layout that a piece map takes, or into nothing when
 * sizes and list disagree.
 */
#include "store/cache/torrent_info.h"

namespace zrp2p {

std::optional<BlockLayout> TorrentInfo::Layout() const {
  if (nFileSize < 1 || nFileSize > kMaxTsSize || blocks.empty()) return std::nullopt;
  const int32_t blockSize = blocks.front().size;
  // Summed in 64 bits, so that a long list of large sizes cannot wrap around to match nFileSize.
  int64_t total = 0;
  for (const Block& block : blocks) {
    const bool isLast = &block == &blocks.back();
    if (block.size < 1 || (!isLast && (block.size != blockSize || block.size % kPieceSize != 0))) return std::nullopt;
    total += block.size;
  }
  if (total != nFileSize) return std::nullopt;
  // Only a lone block can need the rounding.
  const int32_t wholePieces = (blockSize + kPieceSize - 1) / kPieceSize * kPieceSize;
  return BlockLayout{nFileSize, wholePieces, static_cast<int32_t>(blocks.size())};
}

}  // namespace zrp2p
