#include "base/host_calls.h"

#include "base/guarded.h"

namespace publiclib {
namespace {

thread_local HostCallScope* t_pOutermost = nullptr;

}  // namespace

HostCallScope::HostCallScope() {
  if (!t_pOutermost) t_pOutermost = this;
}

HostCallScope::~HostCallScope() {
  if (t_pOutermost != this) return;
  // An export that a callback calls opens an outermost scope of its own.
  t_pOutermost = nullptr;
  for (const auto& call : m_vCalls) RunGuarded("a host callback", call);
}

void CallHost(std::function<void()> call) {
  const HostCallScope scope;
  t_pOutermost->m_vCalls.push_back(std::move(call));
}

}  // namespace publiclib
