/*
 * Keeps the state of each piece of a segment and derives from it which blocks are complete, what
 * to fetch next and what to tell peers. Single changes go through SetState(), which keeps a count
 * of held pieces per block and with it the bitmap of complete blocks. Fill() sets all pieces at
 * once and drops the per-piece arrays, which return with the next single change. The layout must
 * be set by Init() first, since without one the map has no pieces and changes to them do nothing.
 */
#include "store/cache/piece_map.h"

#include <algorithm>

namespace zrp2p {

namespace {

int32_t BlockSizeFor(int32_t fileSize) {
  struct Rung {
    int32_t maxFileSize;
    int32_t blockSize;
  };
  constexpr Rung kLadder[] = {
      {2 << 20, 32 << 10}, {20 << 20, 64 << 10}, {200 << 20, 128 << 10}, {500 << 20, 512 << 10}};
  // The limits rise and include their own value, so the first match is the right one: exactly 2
  // MiB gets blocks of 32 KiB, one byte more gets 64 KiB.
  for (const Rung& rung : kLadder) {
    if (fileSize <= rung.maxFileSize) return rung.blockSize;
  }
  return 1 << 20;
}

bool IsHeld(PieceState state) {
  return state == PieceState::FromHttp || state == PieceState::FromPeer || state == PieceState::OnDisk;
}

}  // namespace

BlockLayout BlockLayout::ForSize(int32_t fileSize) {
  const int32_t size = BlockSizeFor(fileSize);
  // Rounded up, so a remainder gets its own block: 3,000,000 bytes in blocks of 64 KiB make 46
  // blocks, the last with 50,880 bytes.
  return {fileSize, size, (fileSize + size - 1) / size};
}

void PieceMap::Init(const BlockLayout& layout) {
  if (layout == m_layout) return;
  const bool keepStates = layout.fileSize == m_layout.fileSize;
  // Allocated first, so that a lack of memory leaves the map as it was.
  Bitmap blocks(layout.blockCount);
  std::vector<int32_t> held(keepStates && !m_vStates.empty() ? layout.blockCount : 0);
  m_completeBlocks = std::move(blocks);
  m_vHeldPieces = std::move(held);
  // Must be set before the calls below, which take the piece and block counts from it.
  m_layout = layout;
  if (m_vHeldPieces.empty()) {
    Fill(keepStates ? m_uniformState : PieceState::Empty);
  } else {
    CountHeldPieces();
  }
}

void PieceMap::Fill(PieceState state) {
  // Assigning new vectors gives the memory back, which clear() would not do.
  m_vStates = std::vector<PieceState>();
  m_vHeldPieces = std::vector<int32_t>();
  m_uniformState = state;
  if (!IsHeld(state)) return m_completeBlocks.ClearAll();
  for (int32_t block = 0; block < m_layout.blockCount; ++block) m_completeBlocks.Set(block);
}

void PieceMap::CountHeldPieces() {
  for (int32_t piece = 0; piece < m_layout.PieceCount(); ++piece) {
    if (IsPieceHeld(piece)) AddHeldPieces(GetBlockIndex(piece), 1);
  }
}

void PieceMap::AddHeldPieces(int32_t block, int32_t change) {
  m_vHeldPieces[block] += change;
  // Set anew at each change, so a block that loses a piece stops being complete.
  m_completeBlocks.Set(block, m_vHeldPieces[block] == PiecesIn(block));
}

void PieceMap::SetState(int32_t piece, PieceState state) {
  const int32_t block = GetBlockIndex(piece);
  const PieceState previous = GetState(piece);
  // OnDisk is final for a single piece: only Reset() or a layout with another file size takes it
  // back.
  if (block < 0 || state == previous || previous == PieceState::OnDisk) return;
  if (m_vStates.empty()) {
    // The states come last because an empty m_vStates is the sign that there are no arrays: if
    // that allocation fails, the map still reads as uniform. Filling with Empty loses nothing, as
    // a uniform OnDisk map has returned above.
    m_vHeldPieces.assign(m_layout.blockCount, 0);
    m_vStates.assign(m_layout.PieceCount(), PieceState::Empty);
  }
  m_vStates[piece] = state;
  // The difference is 1 for a piece gained, -1 for one lost, and 0 when held pieces only change
  // their source.
  AddHeldPieces(block, IsHeld(state) - IsHeld(previous));
}

void PieceMap::SetPieceReceived(int32_t piece, bool fromPeer) {
  SetState(piece, fromPeer ? PieceState::FromPeer : PieceState::FromHttp);
}

void PieceMap::SetRangeState(ByteRange range, PieceState state) {
  if (range.start < 0 || IsHeld(state)) return;
  const int32_t lastByte = range.end < 0 ? m_layout.fileSize - 1 : std::min(range.end, m_layout.fileSize - 1);
  if (range.start > lastByte) return;
  // A piece touched in part counts: bytes 1000 to 2047 mark pieces 0 and 1.
  for (int32_t piece = range.start / kPieceSize; piece <= lastByte / kPieceSize; ++piece) {
    if (!IsPieceHeld(piece)) SetState(piece, state);
  }
}

void PieceMap::ClearBlock(int32_t block) {
  if (block < 0 || block >= m_layout.blockCount) return;
  // Pieces that are OnDisk keep their state. The others count as missing again, so both
  // GetHttpRange() and GetMissingPieces() offer them anew.
  for (int32_t i = 0; i < PiecesIn(block); ++i) SetState(FirstPiece(block) + i, PieceState::CheckFailed);
}

int32_t PieceMap::GetBlockIndex(int32_t piece) const {
  if (piece < 0 || piece >= m_layout.PieceCount()) return -1;
  // The cap is for a last block longer than the rest: with 100 KiB in 3 blocks of 32 KiB, piece 99
  // would fall into block 3, but belongs to block 2.
  return std::min(piece * kPieceSize / m_layout.blockSize, m_layout.blockCount - 1);
}

PieceState PieceMap::GetState(int32_t piece) const {
  if (piece < 0 || piece >= m_layout.PieceCount()) return PieceState::Empty;
  return m_vStates.empty() ? m_uniformState : m_vStates[piece];
}

std::vector<uint8_t> PieceMap::GetStates() const {
  std::vector<uint8_t> states(m_layout.PieceCount());
  for (int32_t piece = 0; piece < m_layout.PieceCount(); ++piece) states[piece] = static_cast<uint8_t>(GetState(piece));
  return states;
}

bool PieceMap::IsPieceHeld(int32_t piece) const { return IsHeld(GetState(piece)); }

bool PieceMap::HasPeerData(int32_t block) const {
  if (block < 0 || block >= m_layout.blockCount) return false;
  for (int32_t i = 0; i < PiecesIn(block); ++i) {
    if (GetState(FirstPiece(block) + i) == PieceState::FromPeer) return true;
  }
  return false;
}

int32_t PieceMap::GetContinuousSize() const {
  // Handled apart because the last block seldom has the full block size: counting 4 blocks of 32
  // KiB would give 128 KiB for a segment of 100 KiB.
  if (IsComplete()) return m_layout.fileSize;
  int32_t block = 0;
  while (IsBlockComplete(block)) ++block;
  return m_layout.BlockStart(block);
}

ByteRange PieceMap::GetHttpRange() const {
  const auto isTaken = [this](int32_t piece) {
    // A piece asked of a peer is not taken, so the HTTP range may cover it as well.
    return IsPieceHeld(piece) || GetState(piece) == PieceState::HttpRequested;
  };
  const int32_t count = m_layout.PieceCount();
  int32_t first = GetContinuousSize() / kPieceSize;
  while (first < count && isTaken(first)) ++first;
  if (first == count) return {};
  int32_t end = first;
  while (end < count && !isTaken(end)) ++end;
  // The end is cut to the last byte of the segment: with 2500 bytes and only piece 0 held, the
  // range is 1024 to 2499.
  return {first * kPieceSize, std::min(end * kPieceSize, m_layout.fileSize) - 1};
}

void PieceMap::GetMissingPieces(std::vector<PieceCandidate>& candidates) const {
  for (int32_t block = 0; block < m_layout.blockCount; ++block) {
    if (IsBlockComplete(block)) continue;
    PieceCandidate candidate{m_nSequenceId, block};
    for (int32_t piece = FirstPiece(block), end = piece + PiecesIn(block); piece < end; ++piece) {
      const PieceState state = GetState(piece);
      if (state == PieceState::Empty || state == PieceState::CheckFailed) candidate.pieces.push_back(piece);
    }
    // A block whose absent pieces are all requested already yields no candidate.
    if (!candidate.pieces.empty()) candidates.push_back(std::move(candidate));
  }
}

TsBitmap PieceMap::GetTsBitmap() const {
  // While the size is unknown there are no blocks, and a bitmap of one block stands in for them.
  return {m_nSequenceId, m_layout.fileSize, m_layout.fileSize > 0 ? m_completeBlocks : Bitmap(1)};
}

}  // namespace zrp2p
