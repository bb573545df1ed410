/*
 * Stores bits in 32-bit words and finds a segment's record by its distance from the first one.
 * Bits past the size stay clear in a resized vector, which IsAllSet relies on.
 */
#include "store/cache/bitmap.h"

#include <algorithm>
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
  // Rounds up: 33 bits take 2 words.
  m_vWords.assign(bits / kWordBits + (bits % kWordBits != 0), 0);
  m_nBits = bits;
}

void Bitmap::Set(int32_t bit, bool value) {
  // The flip is right only because the bit is known to differ.
  if (Contains(bit) && Test(bit) != value) m_vWords[bit / kWordBits] ^= 1u << bit % kWordBits;
}

void Bitmap::ClearAll() { std::ranges::fill(m_vWords, 0); }

bool Bitmap::Test(int32_t bit) const { return Contains(bit) && (m_vWords[bit / kWordBits] >> bit % kWordBits & 1); }

bool Bitmap::IsAllSet() const {
  if (m_vWords.empty()) return false;
  // For 40 bits, 24 are unused and the last word must equal 0xFF.
  const auto unusedBits = static_cast<uint32_t>(m_vWords.size() * kWordBits - m_nBits);
  return m_vWords.back() == UINT32_MAX >> unusedBits &&
         std::all_of(m_vWords.begin(), m_vWords.end() - 1, [](uint32_t word) { return word == UINT32_MAX; });
}

bool TsBitmapList::HasPiece(int32_t sequenceId, int32_t block) const {
  if (empty()) return false;
  // Widened so that distant ids cannot overflow.
  const int64_t index = int64_t{sequenceId} - front().sequenceId;
  if (index < 0 || index >= std::ssize(*this)) return false;
  const TsBitmap& record = (*this)[static_cast<size_t>(index)];
  // Guards against a list with gaps.
  return record.sequenceId == sequenceId && record.blocks.Test(block);
}

}  // namespace zrp2p
