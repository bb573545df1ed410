// Periodic ticks and posted events. All of them run on the one timer thread under the timer lock, so whoever holds that
// lock knows that none is running.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "base/thread.h"

namespace publiclib {

using TimerEvent = std::function<void()>;

// A timer with its queue of events. Only Stop and the destructor take the timer lock; everything else is safe on any
// thread under any lock. A timer is not destroyed by one of its own handlers.
class TimerBase {
 public:
  using TickHandler = std::function<void(int32_t fireCount)>;

  // Built disabled. A timer with an interval of 0 never fires and only carries events.
  TimerBase(TickHandler handler, int32_t intervalMs);
  TimerBase(const TimerBase&) = delete;
  TimerBase& operator=(const TimerBase&) = delete;
  ~TimerBase();

  // Enables the timer; the fire count starts again at 0. A maximum of 0 means no limit.
  void Start(int32_t maxFireCount = 0);
  // Disables the timer and drops its events under the timer lock: no handler of it is running afterwards.
  void Stop();
  void SetEnabled(bool enabled);
  bool IsEnabled() const;

  // Events run in posting order, whether or not the timer is enabled.
  void PushEvent(TimerEvent event);
  void ClearEvents();
  size_t PendingEvents() const;

  // For the timer thread. The period counts from the end of the previous tick.
  bool IsDue(uint64_t now) const;
  void OnTimer();
  // True when any event ran. It runs a bounded number, so that one busy queue cannot keep the ticks waiting, and
  // only one while another thread wants the timer lock.
  bool ProcessEvents();

 private:
  const TickHandler m_handler;
  const int32_t m_nInterval;

  mutable std::mutex m_eventLock;  // guards everything below
  std::deque<TimerEvent> m_events;
  uint64_t m_nLastFireTime;
  int32_t m_nMaxFireCount = 0;
  int32_t m_nFireCount = 0;
  bool m_bEnabled = false;
};

// A timer whose handlers are member functions of its owner. The owner keeps handlers from running on a half-destroyed
// object: it is destroyed under the timer lock, or stops whatever posts to it and calls Stop first.
template <class T>
class TimerT : public TimerBase {
 public:
  explicit TimerT(T* owner) : TimerBase(nullptr, 0), m_pOwner(owner) {}
  TimerT(T* owner, void (T::*tick)(int32_t fireCount), int32_t intervalMs)
      : TimerBase([owner, tick](int32_t fireCount) { (owner->*tick)(fireCount); }, intervalMs), m_pOwner(owner) {}

  // The arguments are copied, so they must own what they refer to: no views, and ids in place of pointers.
  template <class Handler, class... Args>
  void PostEvent(Handler handler, Args... args) {
    PushEvent([owner = m_pOwner, handler, ... args = std::move(args)] { std::invoke(handler, owner, args...); });
  }

 private:
  T* const m_pOwner;
};

class TimerThread : public ThreadT<TimerThread> {
 public:
  static TimerThread& Instance();
  // Takes the timer lock. However many events are waiting, the timer thread soon lets the caller have it.
  [[nodiscard]] static RecursiveLock Lock();
  // Whether a thread is waiting in Lock.
  bool IsLockWanted() const { return m_timerLock.IsWanted(); }

  TimerThread() : ThreadT(this, &TimerThread::ThreadProc) {}
  ~TimerThread() override { StopAndWait(); }

  // The two steps of a pass. A test that leaves the thread stopped calls them itself.
  // True when any event ran, so that more may be waiting.
  bool ProcessAllEvents();
  void CheckTimers();
  void ClearAllEvents();

 private:
  friend class TimerBase;

  void AddTimer(TimerBase* timer);
  void RemoveTimer(TimerBase* timer);
  void ForEachTimer(const std::function<void(TimerBase&)>& visit);
  void ThreadProc();

  HandOverMutex m_timerLock;
  std::mutex m_listLock;              // lets a timer be built without the timer lock
  std::vector<TimerBase*> m_vTimers;  // a destroyed timer leaves a null until the next walk
};

}  // namespace publiclib
