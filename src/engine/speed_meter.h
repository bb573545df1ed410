// How the schedulers measure. Speeds are in bytes per second. Nothing here is locked.
#pragma once

#include <cstdint>
#include <deque>

#include "base/clock.h"

namespace zrp2p {

// In steps of 1000; 0 when no time has passed.
int32_t BytesPerSecond(int64_t bytes, int32_t elapsedMs);

// Turns a cache's running totals into the speeds since the last sample.
class SpeedSampler {
 public:
  struct Totals {
    int64_t http = 0;
    int64_t p2p = 0;
    int64_t upload = 0;
  };
  struct Speeds {
    int32_t http = 0;
    int32_t p2p = 0;
    int32_t upload = 0;
  };

  void UpdateSpeed(const Totals& totals);

  const Speeds& LastSpeeds() const { return m_speeds; }
  const Totals& LastTotals() const { return m_totals; }

 private:
  Speeds m_speeds;
  Totals m_totals;
  uint64_t m_nSampleTime = GetTickCountMs();
};

// The last few speeds.
class SpeedWindow {
 public:
  // The oldest samples leave until at most `capacity` are held.
  void Add(int32_t speed, int32_t capacity);

  int64_t Sum() const;
  // Over the samples held; 0 without any.
  int32_t Average() const;

 private:
  std::deque<int32_t> m_samples;
};

}  // namespace zrp2p
