#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/vfs/hash_table.h"
#include "store/vfs/types.h"

namespace VFS {

// What was asked of a pinned resource before the store was loaded.
struct EarlyRequest {
  std::string key;
  std::optional<TypeMask> type;
  std::optional<int32_t> clipCount;
};

// Keeps those who work on a resource and those who delete it apart. It does not depend on a loaded store. Thread-safe;
// no other lock is taken under its own.
class PinTable {
 public:
  // The right to delete a resource, which is refused while it is pinned or claimed.
  class Claim {
   public:
    explicit Claim(std::string_view key);
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    ~Claim();

    explicit operator bool() const { return m_bGranted; }

   private:
    const std::string m_strKey;
    bool m_bGranted;
  };

  static PinTable& GetInstance();

  // Waits while the key is claimed, so the caller holds no lock of the store.
  void Pin(std::string_view key);
  void Unpin(std::string_view key);
  bool IsPinned(std::string_view key);

  // These two do nothing for a key that is not pinned.
  void RememberType(std::string_view key, TypeMask type);
  void RememberClipCount(std::string_view key, int32_t count);
  // What was asked of pinned resources since the last call.
  std::vector<EarlyRequest> TakeEarlyRequests();

 private:
  struct Entry {
    int32_t pins = 0;
    std::optional<TypeMask> type;
    std::optional<int32_t> clipCount;
  };

  std::mutex m_lock;
  std::condition_variable m_claimEnded;
  HashTable<Entry> m_mapPins;
  HashTable<bool> m_mapClaims;
};

}  // namespace VFS
