// A resource's ".property" file: its type and one record for each clip. A clip is saved once this file says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "store/vfs/clip_paths.h"

namespace VFS {

struct ClipRecord {
  Bytes fileName;
  int32_t reserved = 0;
  TypeMask type = 0;
  int64_t time = 0;      // of the last open or write, in seconds since 1970
  int64_t fileSize = 0;  // 0 for a clip that is not stored
  int64_t downloadedSize = 0;
  int64_t diskSize = 0;

  bool IsComplete() const { return fileSize > 0 && downloadedSize == fileSize; }
  bool IsEvictable() const { return fileSize > 0 && type == kTypeCache; }
  // Keeps the name, the type and the time.
  void Reset() { fileSize = downloadedSize = diskSize = reserved = 0; }

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.fileName);
    f.Required(2, self.reserved);
    f.Required(3, self.type);
    f.Required(4, self.time);
    f.Required(5, self.fileSize);
    f.Required(6, self.downloadedSize);
    f.Required(7, self.diskSize);
  }
};

// No path is ever made from the id or the names in here.
struct PropertyData {
  int32_t version = 5;
  Bytes resourceId;  // this and the format are set when a clip is first opened
  ResourceFormat format = ResourceFormat::Unknown;
  TypeMask type = 0;
  std::vector<ClipRecord> clips;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.version);
    f.Required(2, self.resourceId);
    f.Required(3, self.format);
    f.Required(4, self.type);
    f.Required(5, self.clips);
  }
};

// Nothing for malformed bytes. Clip sizes come back within 0 to kMaxClipSize.
std::optional<PropertyData> DecodeProperty(ByteSpan bytes);

// Its resource does the locking.
class PropertyFile {
 public:
  explicit PropertyFile(std::string path) : m_strPath(std::move(path)) {}

  // A missing or damaged file leaves no clips and, with `markInvalid`, the invalid type. An error means that the file
  // could not be read this time and may well be sound, so it must be neither replaced nor deleted.
  [[nodiscard]] Result Init(bool markInvalid);
  // Replaces the file in one step. A resource without clips has none.
  [[nodiscard]] Result SyncFile();
  // Whether the last SyncFile failed, so that the file lags behind.
  bool IsBehind() const { return m_bBehind; }

  PropertyData& Data() { return m_data; }
  // Null for a number outside the list.
  ClipRecord* FindClip(int32_t clipNo);
  int64_t GetTotalSize() const;

 private:
  Result Write() const;

  const std::string m_strPath;
  PropertyData m_data;
  bool m_bBehind = false;
};

}  // namespace VFS
