// A FILETIME counts steps of 100 ns since 1601.
#pragma once

#include <windows.h>

#include <bit>
#include <cstdint>

namespace platform {

// One millisecond is 10,000 steps of 100 ns.
inline constexpr int64_t kFileTimePerMs = 10000;
inline constexpr int64_t kMsFrom1601To1970 = 11644473600000;

// 116444736000000000 steps give 11644473600000 ms, so 0 after the subtraction.
inline int64_t ToUnixMs(FILETIME time) { return std::bit_cast<int64_t>(time) / kFileTimePerMs - kMsFrom1601To1970; }

// The sum and product are unsigned, so an extreme input wraps instead of overflowing.
inline FILETIME ToFileTime(int64_t unixMs) {
  return std::bit_cast<FILETIME>((static_cast<uint64_t>(unixMs) + kMsFrom1601To1970) * kFileTimePerMs);
}

}  // namespace platform
