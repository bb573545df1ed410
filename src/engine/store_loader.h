#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

namespace zrp2p {

// Loads the disk store from the video directory, and knows whether that is still under way. Safe on any thread, but
// InitVFS and UnloadVFS do not run at the same time.
class StoreLoader {
 public:
  // Both run on the load thread, under no lock, after a load that succeeded: the first while it still counts as under
  // way, the second afterwards.
  StoreLoader(std::function<void()> catchUp, std::function<void()> announce)
      : m_catchUp(std::move(catchUp)), m_announce(std::move(announce)) {}

  // Does nothing without a video directory, or for one that has been asked for since the last UnloadVFS.
  void InitVFS();
  bool IsLoading() const;
  // These two wait for the load thread, so the caller holds no lock.
  void WaitUntilLoaded() const;
  void UnloadVFS();

 private:
  void OnLoadVFSCallback(const std::string& root, int32_t result, uint64_t startTime);
  void EndLoad(const std::string& root);

  const std::function<void()> m_catchUp;
  const std::function<void()> m_announce;

  mutable std::mutex m_lock;  // guards the sets; nothing is locked under it
  mutable std::condition_variable m_loadEnded;
  std::set<std::string> m_setRequested;
  std::set<std::string> m_setLoading;
};

}  // namespace zrp2p
