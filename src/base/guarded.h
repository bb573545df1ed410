#pragma once

#include <exception>
#include <utility>

#include "base/log.h"

namespace publiclib {

// Runs `work` and logs an exception instead of passing it on; false when there was one. It stands wherever an exception
// would otherwise end a thread or reach the host.
template <class Work>
bool RunGuarded(const char* what, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (const std::exception& error) {
    LOG_ERROR("exception in %s: %s", what, error.what());
  } catch (...) {
    LOG_ERROR("exception in %s", what);
  }
  return false;
}

}  // namespace publiclib
