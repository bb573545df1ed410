#include "base/host_calls.h"

namespace publiclib {

void CallHost(std::function<void()> call) {
  const HostCallScope scope;
  HostCallScope::Add(std::move(call));
}

}  // namespace publiclib
