// Work that must not run under the library's locks, collected on a thread until the outermost scope of its kind ends.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "base/guarded.h"

namespace publiclib {

// Declared before the first lock of its kind is taken. The outermost scope of a thread makes the collected calls, in
// order, when it ends; a call made then that adds another runs it at once. `Kind::kWhat` names the calls in the log.
template <class Kind>
class DeferredCalls {
 public:
  DeferredCalls() {
    if (!t_pOutermost) t_pOutermost = this;
  }
  DeferredCalls(const DeferredCalls&) = delete;
  DeferredCalls& operator=(const DeferredCalls&) = delete;
  ~DeferredCalls() {
    if (t_pOutermost != this) return;
    t_pOutermost = nullptr;
    for (const auto& call : m_vCalls) RunGuarded(Kind::kWhat, call);
  }

  // False, and nothing is kept, outside any scope.
  static bool Add(std::function<void()> call) {
    if (!t_pOutermost) return false;
    t_pOutermost->m_vCalls.push_back(std::move(call));
    return true;
  }

 private:
  static inline thread_local DeferredCalls* t_pOutermost = nullptr;
  std::vector<std::function<void()>> m_vCalls;
};

// Calls into the host. A host callback may call the library's exports, so it must never run under one of the library's
// locks. The code that meets an event hands the call to CallHost; it then runs on the same thread as soon as that
// thread has let go of its locks. A scope is declared by every export, by each pass of the timer thread and for each
// datagram.
struct HostCallKind {
  static constexpr const char* kWhat = "a host callback";
};
using HostCallScope = DeferredCalls<HostCallKind>;

// The call must own everything that it points the host at. Outside any scope it is made at once.
void CallHost(std::function<void()> call);

// Slow work that an event of a TCP link starts, such as writing a segment to disk, which would keep every other caller
// from the layer lock meanwhile. Each pass of the TCP layer declares a scope around the handling of its links.
struct UnlockedWorkKind {
  static constexpr const char* kWhat = "work after the TCP layer's lock";
};
using UnlockedWorkScope = DeferredCalls<UnlockedWorkKind>;

}  // namespace publiclib
