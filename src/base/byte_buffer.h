#pragma once

#include <cstdint>
#include <memory>

#include "base/bytes.h"

// A growable buffer that reports a lack of memory instead of throwing. It belongs to one owner and is not locked.
class ByteBuffer {
 public:
  // Returns the start of the data, or null when there was nothing to append. When the memory cannot be had, or the size
  // would overflow, the buffer is freed and the result is null: the contents are lost.
  const uint8_t* Append(ByteSpan bytes);
  // Drops the first `count` bytes.
  void Consume(size_t count);
  // Empties the buffer and keeps its memory.
  void Clear() { m_nSize = 0; }
  void Free();

  ByteSpan Data() const { return {m_pData.get(), m_nSize}; }
  size_t Size() const { return m_nSize; }
  size_t Capacity() const { return m_nCapacity; }

 private:
  std::unique_ptr<uint8_t[]> m_pData;
  size_t m_nSize = 0;
  size_t m_nCapacity = 0;
};
