// Views of raw bytes, and integers in a fixed byte order.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;
using MutableByteSpan = std::span<uint8_t>;

inline ByteSpan AsBytes(std::string_view text) { return {reinterpret_cast<const uint8_t*>(text.data()), text.size()}; }
inline std::string_view AsText(ByteSpan bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
inline Bytes ToBytes(ByteSpan bytes) { return {bytes.begin(), bytes.end()}; }

template <std::integral T>
void AppendBigEndian(Bytes& out, T value) {
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <std::integral T>
void AppendLittleEndian(Bytes& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

// The caller has made sure that the bytes are there.
template <std::integral T>
T LoadBigEndian(ByteSpan bytes, size_t offset = 0) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = value << 8 | bytes[offset + i];
  return static_cast<T>(value);
}

template <std::integral T>
T LoadLittleEndian(ByteSpan bytes, size_t offset = 0) {
  uint64_t value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = value << 8 | bytes[offset + i];
  return static_cast<T>(value);
}

// Between host and network byte order, on the little-endian machines that the library is built for.
constexpr uint16_t ByteSwap16(uint16_t value) { return static_cast<uint16_t>(value << 8 | value >> 8); }
constexpr uint32_t ByteSwap32(uint32_t value) {
  return uint32_t{ByteSwap16(static_cast<uint16_t>(value))} << 16 | ByteSwap16(static_cast<uint16_t>(value >> 16));
}
