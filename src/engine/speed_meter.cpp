/*
 * Turns byte counts and elapsed times into speeds, either as the difference between two samples of
 * running totals or as a window of recent values.
 */
#include "engine/speed_meter.h"

#include <algorithm>
#include <numeric>

namespace zrp2p {

int32_t BytesPerSecond(int64_t bytes, int32_t elapsedMs) {
  if (elapsedMs <= 0) return 0;
  // Whole bytes per millisecond come first, and the clamp keeps the product within int32_t:
  // 5,000,000 bytes in 300 ms give 16,666,000. A total that went backwards gives 0.
  return static_cast<int32_t>(std::clamp<int64_t>(bytes / elapsedMs, 0, INT32_MAX / 1000) * 1000);
}

void SpeedSampler::UpdateSpeed(const Totals& totals) {
  const int32_t elapsedMs = ElapsedMs(m_nSampleTime);
  m_speeds = {BytesPerSecond(totals.http - m_totals.http, elapsedMs),
              BytesPerSecond(totals.p2p - m_totals.p2p, elapsedMs),
              BytesPerSecond(totals.upload - m_totals.upload, elapsedMs)};
  m_totals = totals;
  m_nSampleTime = GetTickCountMs();
}

void SpeedWindow::Add(int32_t speed, int32_t capacity) {
  m_samples.push_back(speed);
  while (std::ssize(m_samples) > capacity) m_samples.pop_front();
}

int64_t SpeedWindow::Sum() const { return std::accumulate(m_samples.begin(), m_samples.end(), int64_t{0}); }

int32_t SpeedWindow::Average() const {
  return m_samples.empty() ? 0 : static_cast<int32_t>(Sum() / std::ssize(m_samples));
}

}  // namespace zrp2p
