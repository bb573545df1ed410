#include "base/clock.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<const publiclib::Clock*> g_pClock = nullptr;

int64_t UnixMs() {
  const publiclib::Clock* clock = g_pClock;
  return clock ? clock->UnixMs() : platform::UnixMs();
}

}  // namespace

uint64_t GetTickCountMs() {
  const publiclib::Clock* clock = g_pClock;
  return clock ? clock->MonotonicMs() : platform::MonotonicMs();
}

int32_t ElapsedMs(uint64_t since) {
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(GetTickCountMs() - since), 0, INT32_MAX));
}

int64_t UnixTime() { return UnixMs() / 1000; }

platform::LocalTime LocalTimeNow() { return platform::ToLocalTime(UnixMs()); }

void publiclib::SetClock(const Clock* clock) { g_pClock = clock; }
