#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VFS {

// djb2 over the bytes taken as signed.
constexpr uint32_t HashKey(std::string_view key) {
  uint32_t hash = 5381;
  for (const char c : key) hash = hash * 33 + static_cast<uint32_t>(static_cast<int8_t>(c));
  return hash;
}

// The map of the disk store: chained buckets, and one list of all elements, newest first, for iteration. A value stays
// where it is until it is taken. The owner does the locking.
template <class Value>
class HashTable {
 public:
  struct Element {
    std::string key;
    uint32_t hash;
    Value value;
  };

  HashTable() = default;
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  Value* Find(std::string_view key) {
    const auto position = Locate(key);
    return position == m_elements.end() ? nullptr : &position->value;
  }

  // A key that is present keeps its value; the flag is then false.
  std::pair<bool, Value*> Insert(std::string_view key, Value value) {
    if (Value* present = Find(key)) return {false, present};
    Grow();
    // Built aside, so that a failed allocation changes nothing.
    std::list<Element> added;
    added.push_back({std::string(key), HashKey(key), std::move(value)});
    BucketOf(added.front().hash).push_back(added.begin());
    m_elements.splice(m_elements.begin(), added);
    return {true, &m_elements.front().value};
  }

  std::optional<Value> Take(std::string_view key) {
    const auto position = Locate(key);
    if (position == m_elements.end()) return std::nullopt;
    std::optional<Value> value = std::move(position->value);
    std::erase(BucketOf(position->hash), position);
    m_elements.erase(position);
    return value;
  }

  void Clear() {
    for (Bucket& bucket : m_vBuckets) bucket.clear();
    m_elements.clear();
  }

  size_t Size() const { return m_elements.size(); }
  size_t BucketCount() const { return m_vBuckets.size(); }
  auto begin() { return m_elements.begin(); }
  auto end() { return m_elements.end(); }

 private:
  using Position = typename std::list<Element>::iterator;
  using Bucket = std::vector<Position>;

  static constexpr size_t kInitialBuckets = 8;
  static constexpr uint64_t kMaxBuckets = 0x80000000;
  static constexpr double kMaxLoadFactor = 0.75;

  Bucket& BucketOf(uint32_t hash) { return m_vBuckets[hash & (m_vBuckets.size() - 1)]; }

  Position Locate(std::string_view key) {
    const uint32_t hash = HashKey(key);
    for (const Position position : BucketOf(hash)) {
      if (position->hash == hash && position->key == key) return position;
    }
    return m_elements.end();
  }

  // Makes room for one more element.
  void Grow() {
    const auto needed = static_cast<uint64_t>(static_cast<double>(Size() + 1) / kMaxLoadFactor + 0.5);
    if (needed <= BucketCount()) return;
    std::vector<Bucket> buckets(static_cast<size_t>(std::min(std::bit_ceil(2 * needed), kMaxBuckets)));
    for (Position position = begin(); position != end(); ++position) {
      buckets[position->hash & (buckets.size() - 1)].push_back(position);
    }
    m_vBuckets = std::move(buckets);
  }

  std::list<Element> m_elements;
  std::vector<Bucket> m_vBuckets = std::vector<Bucket>(kInitialBuckets);
};

}  // namespace VFS
