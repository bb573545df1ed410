#include "config/host_callback.h"

#include "base/host_calls.h"
#include "base/log.h"

namespace zrp2p {
namespace {

void NotifyPlayer(const HostCallback& callback, int32_t taskId, int32_t message, uintptr_t wParam) {
  LOG_INFO("nTaskID: %d, nMsg: %d, wParam: %p, lParam: %p", taskId, message, reinterpret_cast<void*>(wParam), nullptr);
  callback.function(callback.userData, taskId, message, wParam, 0);
}

}  // namespace

void HostCallback::Notify(int32_t taskId, int32_t message, int32_t word) const {
  if (!function) return;
  publiclib::CallHost([=, *this] { NotifyPlayer(*this, taskId, message, static_cast<uintptr_t>(word)); });
}

void HostCallback::Notify(int32_t taskId, int32_t message, std::string text) const {
  if (!function) return;
  publiclib::CallHost([=, *this, owned = std::move(text)] {
    NotifyPlayer(*this, taskId, message, reinterpret_cast<uintptr_t>(owned.c_str()));
  });
}

}  // namespace zrp2p
