#include "store/vfs/pin_table.h"

#include <utility>

#include "base/singleton.h"
#include "store/vfs/vfs.h"

namespace VFS {

ResourcePin::ResourcePin(std::string_view key) : m_strKey(key) { PinTable::GetInstance().Pin(m_strKey); }

ResourcePin::~ResourcePin() { PinTable::GetInstance().Unpin(m_strKey); }

PinTable::Claim::Claim(std::string_view key) : m_strKey(key) {
  PinTable& table = GetInstance();
  const std::lock_guard lock(table.m_lock);
  m_bGranted = !table.m_mapPins.Find(key) && table.m_mapClaims.Insert(key, true).first;
}

PinTable::Claim::~Claim() {
  if (!m_bGranted) return;
  PinTable& table = GetInstance();
  const std::lock_guard lock(table.m_lock);
  table.m_mapClaims.Take(m_strKey);
  table.m_claimEnded.notify_all();
}

PinTable& PinTable::GetInstance() { return publiclib::Singleton<PinTable>(); }

void PinTable::Pin(std::string_view key) {
  std::unique_lock lock(m_lock);
  m_claimEnded.wait(lock, [&] { return !m_mapClaims.Find(key); });
  ++m_mapPins.Insert(key, {}).second->pins;
}

void PinTable::Unpin(std::string_view key) {
  const std::lock_guard lock(m_lock);
  if (--m_mapPins.Find(key)->pins == 0) m_mapPins.Take(key);
}

bool PinTable::IsPinned(std::string_view key) {
  const std::lock_guard lock(m_lock);
  return m_mapPins.Find(key) != nullptr;
}

void PinTable::RememberType(std::string_view key, TypeMask type) {
  const std::lock_guard lock(m_lock);
  if (Entry* entry = m_mapPins.Find(key)) entry->type = entry->type.value_or(0) | type;
}

void PinTable::RememberClipCount(std::string_view key, int32_t count) {
  const std::lock_guard lock(m_lock);
  if (Entry* entry = m_mapPins.Find(key)) entry->clipCount = count;
}

std::vector<EarlyRequest> PinTable::TakeEarlyRequests() {
  const std::lock_guard lock(m_lock);
  std::vector<EarlyRequest> requests;
  for (auto& [key, hash, entry] : m_mapPins) {
    if (!entry.type && !entry.clipCount) continue;
    requests.push_back({key, std::exchange(entry.type, {}), std::exchange(entry.clipCount, {})});
  }
  return requests;
}

}  // namespace VFS
