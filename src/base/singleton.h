// Process-wide objects. The library has no static object with a destructor: when a host exits without ZRP2P_Uninit the
// service threads still run (Linux) or were killed holding their locks (Windows), so nothing may be torn down then.
#pragma once

#include <cstddef>
#include <memory>

namespace publiclib {

// A link of the list that DestroySingletons walks.
struct SingletonEntry {
  void (*destroy)();
  SingletonEntry* next;
};
void RegisterSingleton(SingletonEntry& entry);

// Destroys every singleton, the last created first. For the library's unload, when no thread can use them any more.
void DestroySingletons();

// The one T of the process, built on first use. A destructor may use only the singletons that its constructor used.
template <class T>
T& Singleton() {
  alignas(T) static std::byte storage[sizeof(T)];
  static T* const instance = [] {
    T* object = std::construct_at(reinterpret_cast<T*>(storage));
    static SingletonEntry entry{[] { std::destroy_at(&Singleton<T>()); }, nullptr};
    RegisterSingleton(entry);
    return object;
  }();
  return *instance;
}

}  // namespace publiclib
