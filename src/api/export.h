// What every export does around its own work.
#pragma once

#include <string>
#include <type_traits>

#include "api/library.h"
#include "base/guarded.h"
#include "base/host_calls.h"
#include "engine/task_manager.h"
#include "hlsmesh/zrp2p.h"

namespace zrp2p {

// What an export needs before its body runs.
enum Needs { kNothing = 0, kInit = 1, kLock = 2, kLockAndInit = kLock | kInit };

// Runs the body unless it needs the library initialised and that is not so. No exception gets out, and the messages to
// the host that the body causes go out after its locks are released.
template <class Body>
void Export(Needs needs, Body body) noexcept {
  publiclib::RunGuarded("an export", [&] {
    const publiclib::HostCallScope hostCalls;
    Library& library = Library::Instance();
    const auto lock = needs & kLock ? library.Lock() : std::unique_lock<std::mutex>();
    if (!(needs & kInit) || library.IsInited()) body();
  });
}

// The same with the body's result; `failure` when there is none.
template <class Result, class Body>
Result Export(Needs needs, Result failure, Body body) noexcept {
  Export(needs, [&] { failure = body(); });
  return failure;
}

inline constexpr int32_t kFailed = ZRP2P_ERR_FAILED;

inline TaskManager& Registry() { return TaskManager::Instance(); }

// A null text counts as an empty one.
inline const char* OrEmpty(const char* text) { return text ? text : ""; }
inline bool IsEmpty(const char* text) { return !text || !*text; }

}  // namespace zrp2p
