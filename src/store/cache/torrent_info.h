#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "store/cache/piece_map.h"

namespace zrp2p {

// An MD5, or for a live segment a CRC-16 code as the first little-endian word. All zero when there is none.
using CheckValue = std::array<uint8_t, 16>;

inline uint32_t FirstWord(const CheckValue& check) { return LoadLittleEndian<uint32_t>(check); }

// The expected size, blocks and check values of one segment.
struct TorrentInfo {
  struct Block {
    CheckValue check{};
    int32_t size = 0;

    bool operator==(const Block&) const = default;
  };

  std::string fileName;  // the file id under which the tracker knows the segment
  int32_t SequenceID = -1;
  int32_t nFileSize = 0;
  CheckValue check{};
  std::vector<Block> blocks;

  // Nothing unless the size can be held and the blocks describe it in whole pieces.
  std::optional<BlockLayout> Layout() const;

  bool operator==(const TorrentInfo&) const = default;
};

}  // namespace zrp2p
