// Where each 1 KiB piece of a segment stands, and which of its check blocks are complete.
#pragma once

#include <cstdint>
#include <vector>

#include "store/cache/bitmap.h"

namespace zrp2p {

inline constexpr int32_t kPieceSize = 1024;
// A segment is held in one buffer, inside the address space of a 32-bit host.
inline constexpr int32_t kMaxTsSize = 512 << 20;

enum class PieceState : uint8_t {
  Empty = 0,
  HttpRequested = 1,
  PeerRequested = 2,
  FromHttp = 4,
  FromPeer = 8,
  CheckFailed = 0x40,
  OnDisk = 0x7f
};

// Both ends belong to the range; an end of -1 is the end of the segment.
struct ByteRange {
  int32_t start = 0;
  int32_t end = -1;

  bool operator==(const ByteRange&) const = default;
};

// The missing pieces of one block.
struct PieceCandidate {
  int32_t sequenceId = -1;
  int32_t block = 0;
  int32_t holderCount = 0;  // for the scheduler to fill in
  std::vector<int32_t> pieces;
};

// Every block but the last has `blockSize` bytes, a whole number of pieces; the last has the rest, which may be more.
struct BlockLayout {
  int32_t fileSize = 0;
  int32_t blockSize = 0;
  int32_t blockCount = 0;

  // The layout that every player gives a segment whose blocks nobody describes. The size is 1 to kMaxTsSize.
  static BlockLayout ForSize(int32_t fileSize);

  int32_t PieceCount() const { return (fileSize + kPieceSize - 1) / kPieceSize; }
  int32_t BlockStart(int32_t block) const { return block * blockSize; }
  int32_t BlockLength(int32_t block) const { return block + 1 < blockCount ? blockSize : fileSize - BlockStart(block); }

  bool operator==(const BlockLayout&) const = default;
};

// It has no lock of its own: the segment's manager guards it. An index outside the map changes nothing.
class PieceMap {
 public:
  explicit PieceMap(int32_t sequenceId) : m_nSequenceId(sequenceId) {}

  // With the file size unchanged the pieces keep their states and are only grouped anew.
  void Init(const BlockLayout& layout);
  // Every piece becomes Empty.
  void Reset() { Fill(PieceState::Empty); }
  // Every piece becomes OnDisk.
  void SetAllBlocksComplete() { Fill(PieceState::OnDisk); }

  void SetPieceReceived(int32_t piece, bool fromPeer);
  // Marks the pieces that the range touches as requested, or as Empty again. Pieces that are held stay so.
  void SetRangeState(ByteRange range, PieceState state);
  // Every piece of the block becomes CheckFailed.
  void ClearBlock(int32_t block);

  const BlockLayout& Layout() const { return m_layout; }
  // -1 for a piece outside the map.
  int32_t GetBlockIndex(int32_t piece) const;
  int32_t PiecesIn(int32_t block) const { return (m_layout.BlockLength(block) + kPieceSize - 1) / kPieceSize; }
  PieceState GetState(int32_t piece) const;
  std::vector<uint8_t> GetStates() const;
  bool IsPieceHeld(int32_t piece) const;
  bool HasPeerData(int32_t block) const;
  bool IsBlockComplete(int32_t block) const { return m_completeBlocks.Test(block); }
  bool IsComplete() const { return m_completeBlocks.IsAllSet(); }

  // The bytes of the leading complete blocks.
  int32_t GetContinuousSize() const;
  // The first run of pieces that are neither held nor requested over HTTP; the whole segment when there is none.
  ByteRange GetHttpRange() const;
  // Appends the pieces that are neither held nor requested.
  void GetMissingPieces(std::vector<PieceCandidate>& candidates) const;
  TsBitmap GetTsBitmap() const;

 private:
  void Fill(PieceState state);
  void SetState(int32_t piece, PieceState state);
  void CountHeldPieces();
  void AddHeldPieces(int32_t block, int32_t change);
  int32_t FirstPiece(int32_t block) const { return m_layout.BlockStart(block) / kPieceSize; }

  const int32_t m_nSequenceId;
  BlockLayout m_layout;
  // Only a segment under way has the two arrays, so that a long video costs no memory per piece. Without them every
  // piece is in m_uniformState.
  std::vector<PieceState> m_vStates;
  std::vector<int32_t> m_vHeldPieces;  // by block
  PieceState m_uniformState = PieceState::Empty;
  Bitmap m_completeBlocks;
};

}  // namespace zrp2p
