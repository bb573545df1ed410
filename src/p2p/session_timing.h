// What the tracker and punch clients keep about their logins and heartbeats. Guarded by the owner's lock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/clock.h"

namespace zrp2p {

// A request whose answer is awaited.
class AwaitedAnswer {
 public:
  void OnSent() { m_sentTime = GetTickCountMs(); }
  void Clear() { m_sentTime.reset(); }

  bool IsOutstanding() const { return m_sentTime.has_value(); }
  // 0 when none is outstanding.
  int32_t WaitedMs() const { return m_sentTime ? ElapsedMs(*m_sentTime) : 0; }
  bool IsLate(int32_t timeoutMs) const { return IsOutstanding() && WaitedMs() > timeoutMs; }

 private:
  std::optional<uint64_t> m_sentTime;
};

struct LoginProgress : AwaitedAnswer {
  // Servers that name each other must not keep a client sending as fast as they answer.
  static constexpr int32_t kMaxRedirects = 8;

  int32_t attempts = 0;
  int32_t countdown = 0;  // ticks until the next attempt
  int32_t redirects = 0;  // since the countdown last ran out or a login succeeded

  // Counts one tick. True when an attempt is due; the pause before the next one grows with the attempts.
  bool Tick(int32_t interval, int32_t maxInterval) {
    if (--countdown > 0) return false;
    countdown = static_cast<int32_t>(std::min<int64_t>(int64_t{std::max(attempts, 1)} * interval, maxInterval));
    redirects = 0;
    return true;
  }
  // Counts a redirect. False when it is to be ignored.
  bool MayRedirect() { return redirects < kMaxRedirects && ++redirects > 0; }
  void OnSuccess() {
    Clear();
    attempts = redirects = 0;
  }
};

struct HeartbeatProgress : AwaitedAnswer {
  int32_t failures = 0;  // time-outs in a row
};

}  // namespace zrp2p
