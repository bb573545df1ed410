#include "store/cache/bitmap.h"

#include <cstddef>
#include <utility>

namespace zrp2p {

namespace {

constexpr uint32_t kWordBits = 32;

}  // namespace

Bitmap Bitmap::FromWords(std::vector<uint32_t> words) {
  Bitmap bitmap;
  bitmap.m_nBits = static_cast<uint32_t>(words.size()) * kWordBits;
  bitmap.m_vWords = std::move(words);
  return bitmap;
}

void Bitmap::Resize(uint32_t bits) {
  m_vWords.assign(bits / kWordBits + (bits % kWordBits != 0), 0);
  m_nBits = bits;
}

void Bitmap::Set(int32_t bit, bool value) {
  if (Contains(bit) && Test(bit) != value) m_vWords[bit / kWordBits] ^= 1u << bit % kWordBits;
}

bool Bitmap::Test(int32_t bit) const { return Contains(bit) && (m_vWords[bit / kWordBits] >> bit % kWordBits & 1); }

bool TsBitmapList::HasPiece(int32_t sequenceId, int32_t block) const {
  if (empty()) return false;
  const int64_t index = int64_t{sequenceId} - front().sequenceId;
  if (index < 0 || index >= std::ssize(*this)) return false;
  const TsBitmap& record = (*this)[static_cast<size_t>(index)];
  return record.sequenceId == sequenceId && record.blocks.Test(block);
}

}  // namespace zrp2p
