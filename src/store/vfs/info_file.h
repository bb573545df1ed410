// The download state of an incomplete clip, kept in its ".cfg" file: a big-endian header of 56 bytes, then one bit for
// each block, most significant first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "store/vfs/types.h"

namespace VFS {

struct BlockLayout {
  int64_t fileSize = 0;
  uint32_t blockCount = 0;
  uint32_t blockSize = 0;
  uint32_t lastBlockSize = 0;

  bool operator==(const BlockLayout&) const = default;
};

// Nothing for a size below 1 or above kMaxClipSize. Stored files rely on the block sizes.
std::optional<BlockLayout> calcBlockInfoByFormat(int64_t fileSize);

// A plain value: it holds no file open, so nothing stands in the way of a rename or a deletion.
class CInfoFile {
 public:
  explicit CInfoFile(const BlockLayout& layout) { cinfo_file_set_header(layout); }

  // Nothing unless the header agrees with the length of the bytes, with itself and with the bitmap.
  static std::optional<CInfoFile> Decode(ByteSpan bytes);
  Bytes Encode() const;
  static std::optional<CInfoFile> cinfo_file_open(const std::string& path);
  [[nodiscard]] Result Save(const std::string& path) const;

  // No block is present afterwards.
  void cinfo_file_set_header(const BlockLayout& layout);
  // These two take a block of the layout, and give its bit as it was.
  bool cinfo_file_set(uint32_t block, bool present);
  bool cinfo_file_test(uint32_t block) const;
  bool cinfo_file_all_test() const { return m_nDownloadedSize == m_layout.fileSize; }

  const BlockLayout& Layout() const { return m_layout; }
  int64_t DownloadedSize() const { return m_nDownloadedSize; }
  void PrintBitmap() const;

 private:
  BlockLayout m_layout;
  int64_t m_nDownloadedSize = 0;
  Bytes m_vBitmap;
};

}  // namespace VFS
