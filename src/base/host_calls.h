// Calls into the host. A host callback may call the library's exports, so it must never run under one of the library's
// locks. The code that meets an event hands the call to CallHost; it then runs on the same thread as soon as that
// thread has let go of its locks.
#pragma once

#include <functional>
#include <vector>

namespace publiclib {

// Declared before the first lock is taken: by every export, by each pass of the timer thread and for each datagram.
// The outermost scope of a thread makes the collected calls, in order, when it ends.
class HostCallScope {
 public:
  HostCallScope();
  HostCallScope(const HostCallScope&) = delete;
  HostCallScope& operator=(const HostCallScope&) = delete;
  ~HostCallScope();

 private:
  friend void CallHost(std::function<void()> call);

  std::vector<std::function<void()>> m_vCalls;
};

// The call must own everything that it points the host at. Outside any scope it is made at once.
void CallHost(std::function<void()> call);

}  // namespace publiclib
