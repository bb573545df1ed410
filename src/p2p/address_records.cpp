#include "p2p/address_records.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/paths.h"

namespace zrp2p {
namespace {

constexpr size_t kMaxFileSize = 1 << 20;

}  // namespace

bool AddressRecord::IsOlderThan(int32_t seconds) const { return saveTime < UnixTime() - seconds; }

int AddressRecordFile::Load(uint32_t maxValue) {
  m_vRecords.clear();
  Bytes content;
  if (const int error = platform::ReadWholeFile(Path(), kMaxFileSize, content)) return error;
  if (content.size() < sizeof(int32_t)) return 0;

  const size_t recordSize = m_nValueSize + sizeof(int64_t) + sizeof(uint32_t);
  ByteSpan rest = ByteSpan(content).subspan(sizeof(int32_t));
  for (auto count = LoadLittleEndian<int32_t>(content); count > 0 && rest.size() >= recordSize; --count) {
    const uint32_t value = m_nValueSize == 1 ? rest[0] : LoadLittleEndian<uint32_t>(rest);
    if (value > maxValue) break;
    m_vRecords.push_back({static_cast<int32_t>(value), LoadLittleEndian<int64_t>(rest, m_nValueSize),
                          LoadLittleEndian<uint32_t>(rest, m_nValueSize + sizeof(int64_t))});
    rest = rest.subspan(recordSize);
  }
  return 0;
}

int AddressRecordFile::Save() const {
  Bytes content;
  if (!m_vRecords.empty()) AppendLittleEndian(content, static_cast<int32_t>(m_vRecords.size()));
  for (const AddressRecord& record : m_vRecords) {
    AppendLittleEndian(content, record.value);
    content.resize(content.size() - sizeof(record.value) + m_nValueSize);
    AppendLittleEndian(content, record.saveTime);
    AppendLittleEndian(content, record.ip);
  }
  return platform::WriteFileAtomically(Path(), content);
}

std::string AddressRecordFile::Path() const { return AppDataPath(m_name); }

std::optional<AddressRecord> AddressRecordFile::Find(uint32_t ip) const {
  const auto found = std::ranges::find(m_vRecords, ip, &AddressRecord::ip);
  return found == m_vRecords.end() ? std::nullopt : std::optional(*found);
}

void AddressRecordFile::Add(const AddressRecord& record) {
  Remove(record.ip);
  m_vRecords.push_back(record);
}

void AddressRecordFile::Remove(uint32_t ip) {
  std::erase_if(m_vRecords, [ip](const AddressRecord& record) { return record.ip == ip; });
}

std::optional<AddressRecord> AddressRecordFile::RemoveSurplus(int32_t limit, uint32_t keptIp) {
  if (std::ssize(m_vRecords) <= std::max(limit, 0)) return std::nullopt;
  const auto oldest = std::ranges::min_element(m_vRecords, {}, [keptIp](const AddressRecord& record) {
    return std::pair(record.ip == keptIp, record.saveTime);
  });
  if (oldest->ip == keptIp) return std::nullopt;
  const AddressRecord removed = *oldest;
  m_vRecords.erase(oldest);
  return removed;
}

}  // namespace zrp2p
