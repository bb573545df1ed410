#pragma once

#include <cstdint>
#include <string>

#include "hlsmesh/zrp2p.h"

namespace zrp2p {

// A function of the host with the word that it wants back.
template <class Function>
struct HostFunction {
  Function function = nullptr;
  uintptr_t userData = 0;
};

// The host's message callback. A message is delivered once the calling thread has let go of its locks (see
// base/host_calls.h), and dropped when no function is set.
struct HostCallback : HostFunction<ZRP2P_Callback> {
  void Notify(int32_t taskId, int32_t message, int32_t word) const;
  // wParam points at the text.
  void Notify(int32_t taskId, int32_t message, std::string text) const;
};

}  // namespace zrp2p
