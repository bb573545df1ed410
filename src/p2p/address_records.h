#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zrp2p {

// Something that was measured while this machine had a certain address.
struct AddressRecord {
  int32_t value = 0;
  int64_t saveTime = 0;  // seconds since 1970
  uint32_t ip = 0;

  bool IsOlderThan(int32_t seconds) const;
};

// A state file of such records in the application-data folder: a 32-bit count, then for each record the value, the save
// time and the address, all little-endian. It belongs to one thread and never writes the log.
class AddressRecordFile {
 public:
  // A value takes 1 or 4 bytes in the file.
  AddressRecordFile(const char* name, size_t valueSize) : m_name(name), m_nValueSize(valueSize) {}

  // Both return 0 or an errno value. Load replaces the records by those before the first that is cut short or whose
  // value exceeds `maxValue`. Save writes by rename.
  int Load(uint32_t maxValue = UINT32_MAX);
  int Save() const;

  std::string Path() const;
  const std::vector<AddressRecord>& Records() const { return m_vRecords; }
  std::optional<AddressRecord> Find(uint32_t ip) const;
  // Replaces any record of the same address.
  void Add(const AddressRecord& record);
  void Remove(uint32_t ip);
  // With more than `limit` records, removes and returns the oldest whose address is not `keptIp`.
  std::optional<AddressRecord> RemoveSurplus(int32_t limit, uint32_t keptIp);

 private:
  const char* const m_name;
  const size_t m_nValueSize;
  std::vector<AddressRecord> m_vRecords;
};

}  // namespace zrp2p
