/*
 * Hands out a held lock on one shared mutex, whose local type keeps its Singleton apart from
 * others.
 */
#include "config/values.h"

#include "base/singleton.h"

namespace zrp2p {

std::unique_lock<std::mutex> LockValues() {
  struct ValuesLock : std::mutex {};
  return std::unique_lock<std::mutex>(publiclib::Singleton<ValuesLock>());
}

}  // namespace zrp2p
