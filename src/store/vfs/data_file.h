#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "platform/file.h"
#include "store/vfs/clip_paths.h"
#include "store/vfs/info_file.h"

namespace VFS {

// How much of a clip is stored.
enum class Stored { Nothing, Part, Whole };

struct ClipSizes {
  int64_t fileSize = 0;
  int64_t downloadedSize = 0;

  bool IsComplete() const { return downloadedSize == fileSize; }
};

// One open clip. It is filled as "N.ts.tmp", with its download state in "N.ts.cfg", and takes its final name in one
// rename. Thread-safe.
class DataFile {
 public:
  DataFile(const ResourceLocation& location, int32_t clipNo, const BlockLayout& layout);

  // `recorded` is what the property file vouches for. Files that it does not vouch for are never read.
  [[nodiscard]] Result Open(Access access, Stored recorded);
  // Removes what was written through this object, unless the property file vouches for it. Every read and write fails
  // afterwards.
  void Close(Stored recorded);

  // An incomplete clip is read from the start of a block, and only where blocks are present.
  [[nodiscard]] Result Read(int64_t offset, MutableByteSpan buffer, size_t& count);
  // From the start of the clip to its end or to the end of a block.
  [[nodiscard]] Result Write(ByteSpan data);
  bool IsAllSet() { return GetSizes().IsComplete(); }
  // Renames the clip, over an older copy if there is one.
  [[nodiscard]] Result SetFinish();

  int32_t ClipNo() const { return m_nClipNo; }
  const std::string& Name() const { return m_strName; }
  int64_t FileSize() const { return m_layout.fileSize; }
  ClipSizes GetSizes();
  [[nodiscard]] Result GetDiskSize(int64_t& size);

  // Removes every file of a clip that is not open, its torrent included.
  static Result Delete(const ResourceLocation& location, int32_t clipNo);

 private:
  static void DeleteGvm(const ResourceLocation& location, int32_t clipNo);

  Result OpenFinished();
  Result OpenIncomplete(platform::OpenMode mode);
  Result Create();
  bool IsBlockSet(uint32_t block) const { return m_bFinished || m_state->cinfo_file_test(block); }
  Result CheckBlocks(int64_t offset, size_t size) const;

  const int32_t m_nClipNo;
  const BlockLayout m_layout;
  const std::string m_strName;
  const std::string m_strPath;  // the final one

  std::mutex m_lock;
  platform::File m_file;
  std::optional<CInfoFile> m_state;  // while the clip is incomplete
  bool m_bWritable = false;
  bool m_bFinished = false;
};

}  // namespace VFS
