#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace publiclib {

// A worker thread with an auto-reset wake-up event and a stop flag. Any thread but the worker itself may start and stop
// it, and a stopped one may be started again. An exception that leaves the body is logged and ends the thread.
class Thread {
 public:
  enum class State { NeverRan = 0, Running = 1, Ended = -1 };
  static constexpr int32_t kForever = -1;

  Thread() = default;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // A subclass whose body uses its own members calls StopAndWait in its own destructor.
  virtual ~Thread() { StopAndWait(); }

  // Sets the body, then as StartThread.
  bool Start(std::function<void()> procedure);
  // True when a thread exists afterwards. Until it is stopped, a thread whose body has returned still counts.
  bool StartThread();
  // Asks the thread to end. It is joined by the next start or StopAndWait.
  void Stop();
  void StopAndWait();

  // For the worker. True when notified, false when the time ran out.
  bool Wait(int32_t ms);
  // Releases one Wait, now or later.
  void Notify();

  bool IsStopping() const { return m_bStopping; }
  bool IsRunning() const { return m_state == State::Running; }
  State GetState() const { return m_state; }
  uint32_t GetThreadId() const { return m_nThreadId; }

  // The object that runs the calling thread; null on the host's threads.
  static Thread* Current();
  // Lets blocking work that several threads share give up when its caller is told to stop.
  static bool IsCurrentStopping() { return Current() && Current()->IsStopping(); }

 protected:
  virtual void Run();

 private:
  void ThreadFunc();

  std::recursive_mutex m_threadLock;
  std::function<void()> m_procedure;
  std::thread m_thread;
  std::atomic<uint32_t> m_nThreadId = 0;
  std::atomic<State> m_state = State::NeverRan;
  std::atomic<bool> m_bStopping = false;

  std::mutex m_eventLock;
  std::condition_variable m_event;
  bool m_bSignalled = false;
};

// A thread whose body is a member function of its owner.
template <class T>
class ThreadT : public Thread {
 public:
  ThreadT(T* owner, void (T::*body)()) : m_pOwner(owner), m_body(body) {}
  ~ThreadT() override { StopAndWait(); }

  bool Start() { return StartThread(); }

 private:
  void Run() override { (m_pOwner->*m_body)(); }

  T* const m_pOwner;
  void (T::*const m_body)();
};

// The lock type of everything whose callbacks may call back in.
using RecursiveLock = std::unique_lock<std::recursive_mutex>;

// A recursive mutex that counts the threads that wait for it. A mutex is not fair: a thread that takes it again and
// again would have it back before a woken waiter could, so such a thread lets the waiter in between its turns.
class HandOverMutex {
 public:
  [[nodiscard]] RecursiveLock Lock();
  // Whether a thread is waiting in Lock.
  bool IsWanted() const { return m_nWaiters > 0; }
  // Returns once a thread that was waiting has had its turn. Called without the lock. The waiter may wait for a third
  // holder in turn, such as one slow write, for which this thread sleeps rather than spins.
  void LetWaiterIn() const;

 private:
  std::recursive_mutex m_mutex;
  std::atomic<int32_t> m_nWaiters = 0;
  std::atomic<uint32_t> m_nTurns = 0;  // the calls of Lock that have returned
};

}  // namespace publiclib
