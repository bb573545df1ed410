// Bit vectors, and the record in which a player tells its peers which blocks of a segment it holds.
#pragma once

#include <cstdint>
#include <vector>

namespace zrp2p {

// Bit i lies in word i / 32, least significant bit first. A bit outside the vector reads as clear and cannot be set.
class Bitmap {
 public:
  Bitmap() = default;
  explicit Bitmap(uint32_t bits) { Resize(bits); }
  // 32 bits for every word.
  static Bitmap FromWords(std::vector<uint32_t> words);

  // Every bit is clear afterwards.
  void Resize(uint32_t bits);
  void Set(int32_t bit, bool value = true);
  void ClearAll();
  bool Test(int32_t bit) const;
  // False for an empty vector.
  bool IsAllSet() const;

  uint32_t Size() const { return m_nBits; }
  const std::vector<uint32_t>& Words() const { return m_vWords; }

 private:
  bool Contains(int32_t bit) const { return bit >= 0 && static_cast<uint32_t>(bit) < m_nBits; }

  std::vector<uint32_t> m_vWords;
  uint32_t m_nBits = 0;
};

struct TsBitmap {
  int32_t sequenceId = -1;
  int32_t fileSize = 0;  // 0 until it is learnt
  Bitmap blocks;         // the complete ones
};

// The records of consecutive segments.
struct TsBitmapList : std::vector<TsBitmap> {
  using vector::vector;

  bool HasPiece(int32_t sequenceId, int32_t block) const;
};

}  // namespace zrp2p
