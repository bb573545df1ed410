#include "base/timer.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/host_calls.h"
#include "base/singleton.h"

namespace publiclib {
namespace {

constexpr int32_t kPassIntervalMs = 100;
constexpr int kMaxEventsPerPass = 256;

}  // namespace

TimerBase::TimerBase(TickHandler handler, int32_t intervalMs)
    : m_handler(std::move(handler)), m_nInterval(intervalMs), m_nLastFireTime(GetTickCountMs()) {
  TimerThread::Instance().AddTimer(this);
}

TimerBase::~TimerBase() { TimerThread::Instance().RemoveTimer(this); }

void TimerBase::Start(int32_t maxFireCount) {
  const std::lock_guard lock(m_eventLock);
  m_bEnabled = true;
  m_nMaxFireCount = maxFireCount;
  m_nFireCount = 0;
  m_nLastFireTime = GetTickCountMs();
}

void TimerBase::Stop() {
  const auto lock = TimerThread::Lock();
  SetEnabled(false);
  ClearEvents();
}

void TimerBase::SetEnabled(bool enabled) {
  const std::lock_guard lock(m_eventLock);
  m_bEnabled = enabled;
}

bool TimerBase::IsEnabled() const {
  const std::lock_guard lock(m_eventLock);
  return m_bEnabled;
}

void TimerBase::PushEvent(TimerEvent event) {
  {
    const std::lock_guard lock(m_eventLock);
    m_events.push_back(std::move(event));
  }
  TimerThread::Instance().Notify();
}

void TimerBase::ClearEvents() {
  const std::lock_guard lock(m_eventLock);
  m_events.clear();
}

size_t TimerBase::PendingEvents() const {
  const std::lock_guard lock(m_eventLock);
  return m_events.size();
}

bool TimerBase::IsDue(uint64_t now) const {
  const std::lock_guard lock(m_eventLock);
  return m_nInterval != 0 && (m_nMaxFireCount == 0 || m_nFireCount < m_nMaxFireCount) &&
         static_cast<int64_t>(now - m_nLastFireTime) >= m_nInterval;
}

void TimerBase::OnTimer() {
  const int32_t fireCount = [this] {
    const std::lock_guard lock(m_eventLock);
    return m_nFireCount++;
  }();
  if (m_handler) RunGuarded("a tick", [&] { m_handler(fireCount); });
  const std::lock_guard lock(m_eventLock);
  m_nLastFireTime = GetTickCountMs();
}

bool TimerBase::ProcessEvents() {
  for (int i = 0; i < kMaxEventsPerPass; ++i) {
    TimerEvent event;
    {
      const std::lock_guard lock(m_eventLock);
      if (m_events.empty()) return i > 0;
      event = std::move(m_events.front());
      m_events.pop_front();
    }
    RunGuarded("an event", event);
    if (TimerThread::Instance().IsLockWanted()) break;
  }
  return true;
}

TimerThread& TimerThread::Instance() { return Singleton<TimerThread>(); }

RecursiveLock TimerThread::Lock() { return Instance().m_timerLock.Lock(); }

bool TimerThread::ProcessAllEvents() {
  bool ranAny = false;
  ForEachTimer([&](TimerBase& timer) { ranAny |= timer.ProcessEvents(); });
  return ranAny;
}

void TimerThread::CheckTimers() {
  ForEachTimer([now = GetTickCountMs()](TimerBase& timer) {
    if (timer.IsEnabled() && timer.IsDue(now)) timer.OnTimer();
  });
}

void TimerThread::ClearAllEvents() {
  ForEachTimer([](TimerBase& timer) { timer.ClearEvents(); });
}

void TimerThread::AddTimer(TimerBase* timer) {
  const std::lock_guard lock(m_listLock);
  m_vTimers.push_back(timer);
}

void TimerThread::RemoveTimer(TimerBase* timer) {
  const auto timerLock = Lock();
  const std::lock_guard lock(m_listLock);
  std::ranges::replace(m_vTimers, timer, nullptr);
}

// Handlers build and destroy timers, so the walk goes by index and the gaps are closed only at its end.
void TimerThread::ForEachTimer(const std::function<void(TimerBase&)>& visit) {
  const HostCallScope hostCalls;
  const auto timerLock = m_timerLock.Lock();
  for (size_t i = 0;; ++i) {
    TimerBase* timer = nullptr;
    {
      const std::lock_guard lock(m_listLock);
      if (i == m_vTimers.size()) {
        std::erase(m_vTimers, nullptr);
        return;
      }
      timer = m_vTimers[i];
    }
    if (timer) visit(*timer);
  }
}

void TimerThread::ThreadProc() {
  while (!IsStopping()) {
    const bool busy = ProcessAllEvents();
    // With other players' requests arriving without a pause, this thread would take the lock again before the host's
    // had woken, pass after pass.
    m_timerLock.LetWaiterIn();
    CheckTimers();
    if (!busy) Wait(kPassIntervalMs);
  }
  ClearAllEvents();
  std::puts("TimerThread ThreadProc() exit !!!");
}

}  // namespace publiclib
