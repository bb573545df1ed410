#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace zrp2p {

// The library's start-up and shut-down, and the API lock.
class Library {
 public:
  static Library& Instance();

  // A callback on one of the library's own threads only learns whether the library runs: Uninit may be waiting for it.
  bool Init(const char* appInfoJson);
  void Uninit();
  // The root of the disk store. Loading it starts a thread even before Init; Uninit ends that too.
  void SetVideoDir(const std::string& root);

  // Changes only under the API lock.
  bool IsInited() const { return m_bIsInited; }
  [[nodiscard]] std::unique_lock<std::mutex> Lock() { return std::unique_lock(m_apiLock); }

 private:
  void Stop(bool hasServices);

  std::mutex m_transitionLock;  // taken before the API lock, and held while Uninit joins threads without that one
  std::mutex m_apiLock;
  std::atomic<bool> m_bIsInited = false;
  bool m_bStopping = false;  // guarded by the API lock
};

}  // namespace zrp2p
