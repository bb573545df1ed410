/*
 * Reads the POSIX clocks in whole milliseconds and splits a Unix time into local calendar fields.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {
namespace {

constexpr int64_t kNanosecondsPerMs = 1000000;

int64_t ReadMs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  // Widened before the multiplication, which could overflow a 32-bit time_t. 2 s and 345678901 ns
  // give 2345.
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / kNanosecondsPerMs;
}

}  // namespace

int64_t TicksPerMs() { return kNanosecondsPerMs; }

uint64_t MonotonicMs() { return ReadMs(CLOCK_MONOTONIC); }

int64_t UnixMs() { return ReadMs(CLOCK_REALTIME); }

LocalTime ToLocalTime(int64_t unixMs) {
  const time_t seconds = unixMs / 1000;
  tm local{};
  localtime_r(&seconds, &local);
  const auto field = [](int64_t value) { return static_cast<unsigned>(value); };
  // tm counts years from 1900 and months from 0. The milliseconds come from `unixMs`, since time_t
  // holds whole seconds.
  return {field(local.tm_year + 1900), field(local.tm_mon + 1), field(local.tm_mday), field(local.tm_hour),
          field(local.tm_min),         field(local.tm_sec),     field(unixMs % 1000)};
}

}  // namespace platform
