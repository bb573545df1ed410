// The clocks that every component reads. Safe on any thread.
#pragma once

#include <cstdint>

#include "platform/clock.h"

// Monotonic; the start point is arbitrary.
uint64_t GetTickCountMs();
inline int64_t GetTicksPerMs() { return platform::TicksPerMs(); }
// Milliseconds since an earlier reading of GetTickCountMs, held within 0 to INT32_MAX.
int32_t ElapsedMs(uint64_t since);

// Seconds since 1970-01-01 UTC.
int64_t UnixTime();
platform::LocalTime LocalTimeNow();

namespace publiclib {

// The seam through which tests replace time.
class Clock {
 public:
  virtual uint64_t MonotonicMs() const = 0;
  virtual int64_t UnixMs() const = 0;

 protected:
  ~Clock() = default;
};

// Null returns to the system's clocks.
void SetClock(const Clock* clock);

}  // namespace publiclib
