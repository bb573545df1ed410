#include "p2p/registry_listener.h"

#include "base/udp_service.h"

namespace zrp2p {
namespace {

constinit RegistryListener* g_pListener = nullptr;

}  // namespace

void SetRegistryListener(RegistryListener* listener) {
  const auto lock = publiclib::UdpService::Lock();
  g_pListener = listener;
}

RegistryListener* GetRegistryListener() { return g_pListener; }

}  // namespace zrp2p
