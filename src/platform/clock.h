// The system's clocks. Everything above reads them through base/clock.h, which tests can replace.
#pragma once

#include <cstdint>

namespace platform {

struct LocalTime {
  unsigned year, month, day, hour, minute, second, millisecond;
};

// Ticks of the high-resolution counter per millisecond, at least 1.
int64_t TicksPerMs();
// Never goes back; the start point is arbitrary.
uint64_t MonotonicMs();
// Milliseconds since 1970-01-01 UTC.
int64_t UnixMs();
LocalTime ToLocalTime(int64_t unixMs);

}  // namespace platform
