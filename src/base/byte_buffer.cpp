#include "base/byte_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Twice this still fits the 32-bit lengths that the buffer's users pass on.
constexpr size_t kMaxSize = INT32_MAX / 2;

}  // namespace

const uint8_t* ByteBuffer::Append(ByteSpan bytes) {
  if (bytes.empty()) return nullptr;
  if (bytes.size() > kMaxSize - m_nSize) {
    Free();
    return nullptr;
  }
  const size_t size = m_nSize + bytes.size();
  if (size >= m_nCapacity) {
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[2 * size]);
    if (!grown) {
      Free();
      return nullptr;
    }
    std::ranges::copy(Data(), grown.get());
    m_pData = std::move(grown);
    m_nCapacity = 2 * size;
  }
  std::ranges::copy(bytes, m_pData.get() + m_nSize);
  m_nSize = size;
  return m_pData.get();
}

void ByteBuffer::Consume(size_t count) {
  count = std::min(count, m_nSize);
  if (count == 0) return;
  m_nSize -= count;
  std::memmove(m_pData.get(), m_pData.get() + count, m_nSize);
}

void ByteBuffer::Free() { *this = ByteBuffer(); }
