#include "base/thread.h"

#include <chrono>
#include <system_error>

#include "base/guarded.h"
#include "platform/system.h"

namespace publiclib {
namespace {

thread_local Thread* t_pCurrent = nullptr;

}  // namespace

RecursiveLock HandOverMutex::Lock() {
  ++m_nWaiters;
  RecursiveLock lock(m_mutex);
  --m_nWaiters;
  ++m_nTurns;
  return lock;
}

void HandOverMutex::LetWaiterIn() const {
  constexpr int kYields = 100;
  const uint32_t turn = m_nTurns;
  for (int tries = 0; IsWanted() && m_nTurns == turn; ++tries) {
    if (tries < kYields) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

bool Thread::Start(std::function<void()> procedure) {
  const std::lock_guard lock(m_threadLock);
  if (m_bStopping) StopAndWait();
  if (!m_thread.joinable()) m_procedure = std::move(procedure);
  return StartThread();
}

bool Thread::StartThread() {
  const std::lock_guard lock(m_threadLock);
  if (m_bStopping) {
    StopAndWait();
    // The wake-up of the stop was meant for the old thread.
    const std::lock_guard eventLock(m_eventLock);
    m_bSignalled = false;
    m_bStopping = false;
  }
  if (m_thread.joinable()) return true;
  try {
    m_thread = std::thread(&Thread::ThreadFunc, this);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void Thread::Stop() {
  const std::lock_guard lock(m_threadLock);
  m_bStopping = true;
  Notify();
}

void Thread::StopAndWait() {
  const std::lock_guard lock(m_threadLock);
  Stop();
  if (m_thread.joinable()) m_thread.join();
}

bool Thread::Wait(int32_t ms) {
  std::unique_lock lock(m_eventLock);
  const auto signalled = [this] { return m_bSignalled; };
  if (ms == kForever) {
    m_event.wait(lock, signalled);
  } else {
    m_event.wait_for(lock, std::chrono::milliseconds(ms), signalled);
  }
  return std::exchange(m_bSignalled, false);
}

void Thread::Notify() {
  const std::lock_guard lock(m_eventLock);
  m_bSignalled = true;
  m_event.notify_one();
}

Thread* Thread::Current() { return t_pCurrent; }

void Thread::Run() {
  if (m_procedure) m_procedure();
}

void Thread::ThreadFunc() {
  t_pCurrent = this;
  m_nThreadId = platform::ThreadId();
  m_state = State::Running;
  RunGuarded("a thread", [this] { Run(); });
  m_state = State::Ended;
}

}  // namespace publiclib
