#include "config/host_callback.h"

#include "base/host_calls.h"
#include "base/log.h"

namespace zrp2p {
namespace {

// A call of the host's callback that is under way on this thread.
class Delivery {
 public:
  Delivery(int32_t taskId, int32_t message) : m_nTaskID(taskId), m_nMessage(message) { t_pInnermost = this; }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;
  ~Delivery() { t_pInnermost = m_pOuter; }

  bool RepeatsAnOuterOne() const {
    for (const Delivery* outer = m_pOuter; outer; outer = outer->m_pOuter) {
      if (outer->m_nTaskID == m_nTaskID && outer->m_nMessage == m_nMessage) return true;
    }
    return false;
  }

 private:
  static inline thread_local const Delivery* t_pInnermost = nullptr;

  const Delivery* const m_pOuter = t_pInnermost;
  const int32_t m_nTaskID;
  const int32_t m_nMessage;
};

void NotifyPlayer(const HostCallback& callback, int32_t taskId, int32_t message, uintptr_t wParam) {
  // A callback that reads from the task whose failure it is being told of would be told again, without end.
  const Delivery delivery(taskId, message);
  if (delivery.RepeatsAnOuterOne()) return;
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
