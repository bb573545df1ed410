#include "base/singleton.h"

#include <atomic>

namespace publiclib {
namespace {

std::atomic<SingletonEntry*> g_pNewest = nullptr;

}  // namespace

void RegisterSingleton(SingletonEntry& entry) {
  entry.next = g_pNewest;
  while (!g_pNewest.compare_exchange_weak(entry.next, &entry)) {
  }
}

void DestroySingletons() {
  while (SingletonEntry* entry = g_pNewest) {
    g_pNewest = entry->next;
    entry->destroy();
  }
}

}  // namespace publiclib
