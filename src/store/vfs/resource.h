#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/vfs/data_file.h"
#include "store/vfs/hash_table.h"
#include "store/vfs/property_file.h"

namespace VFS {

// A cached clip that may be evicted.
struct ResourceInfo {
  std::string id;
  ResourceFormat format;
  int32_t clipNo;
  int64_t time;
  int64_t fileSize;
};

enum class DeleteReason { Invalid, Empty, Evicted };

// One stored video: its property file and its open clips. Thread-safe. Handles and calls under way keep the object
// alive after its storage system has closed or deleted it; from then on it changes no file and gives kNotLoaded.
class Resource {
 public:
  explicit Resource(ResourceLocation location);

  // Before the object is shared. After an error it must be dropped.
  [[nodiscard]] Result Init(bool markInvalid) { return m_property.Init(markInvalid); }
  const ResourceLocation& Location() const { return m_location; }

  TypeMask GetType();
  Result SetType(TypeMask type, TypeMode mode);
  Result SetClipCount(int32_t count);
  int64_t GetTotalSize();
  std::vector<int64_t> GetBitmapInfo();
  // What the clip's files say, whether or not the property file vouches for them.
  Result GetFileSize(int32_t clipNo, ClipSizes& sizes);
  void CollectEvictable(std::vector<ResourceInfo>& candidates);

  // Readers share a data file; a writer needs the clip to be closed. Each success is paired with a CloseDataFile.
  Result OpenDataFile(int32_t clipNo, const BlockLayout& layout, TypeMask type, Access access,
                      std::shared_ptr<DataFile>& file);
  // Writes, finishes a clip that is complete, and records it. Other clips are not held up while the bytes are written.
  Result WriteDataFile(DataFile& file, ByteSpan data);
  void CloseDataFile(DataFile& file);
  Result DeleteDataFile(int32_t clipNo);
  // As DeleteDataFile, unless the clip has joined an offline download since it was collected.
  Result EvictDataFile(int32_t clipNo);

  bool IsDeletable(DeleteReason reason);
  // Closes the resource for its deletion, if the reason still holds and no clip is open.
  Result Retire(DeleteReason reason);
  void CloseAll();

 private:
  struct OpenClip {
    std::shared_ptr<DataFile> file;
    int32_t references = 0;
  };

  Result UpdateClip(DataFile& file);

  // These need the lock.
  Result CheckClipsUsable() const;
  Stored Recorded(int32_t clipNo, int64_t fileSize);
  OpenClip* FindOpen(const DataFile& file);
  void NoteOpen(const DataFile& file, TypeMask type, Access access);
  Result UpdateProperty();
  void CloseOpenClips();

  const ResourceLocation m_location;

  std::recursive_mutex m_lock;
  PropertyFile m_property;
  HashTable<OpenClip> m_mapOpenClips;  // by file name
  bool m_bCountGuessed = false;        // saves have made the clip list, and no one has told its length yet
  bool m_bCountWaiting = false;        // for clips of the old count that could not be deleted
  bool m_bClosed = false;
};

}  // namespace VFS
