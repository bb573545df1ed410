#include "store/vfs/info_file.h"

#include <algorithm>

#include "base/log.h"
#include "platform/file.h"

namespace VFS {
namespace {

constexpr char kTag[16] = "CInfoFileTag";
constexpr uint32_t kVersion = 1;
constexpr uint32_t kChecksum = 0;
constexpr size_t kFileSizeOffset = 24;
constexpr size_t kHeaderSize = 56;
constexpr size_t kMaxFileSize = 4096;  // holds the bitmap of the largest clip

constexpr int64_t kKiB = 1 << 10;
constexpr int64_t kMiB = 1 << 20;

struct Rung {
  int64_t maxFileSize;
  int64_t blockSize;
};
constexpr Rung kLadder[] = {{2 * kMiB, 32 * kKiB},    {20 * kMiB, 64 * kKiB}, {200 * kMiB, 128 * kKiB},
                            {500 * kMiB, 512 * kKiB}, {1024 * kMiB, kMiB},    {kMaxClipSize, 4 * kMiB}};

uint8_t BitOf(uint32_t block) { return static_cast<uint8_t>(0x80 >> block % 8); }

}  // namespace

std::optional<BlockLayout> calcBlockInfoByFormat(int64_t fileSize) {
  if (fileSize < 1 || fileSize > kMaxClipSize) return std::nullopt;
  const int64_t blockSize = std::ranges::lower_bound(kLadder, fileSize, {}, &Rung::maxFileSize)->blockSize;
  return BlockLayout{fileSize, static_cast<uint32_t>((fileSize - 1) / blockSize + 1), static_cast<uint32_t>(blockSize),
                     static_cast<uint32_t>((fileSize - 1) % blockSize + 1)};
}

std::optional<CInfoFile> CInfoFile::Decode(ByteSpan bytes) {
  if (bytes.size() < kHeaderSize) return std::nullopt;
  const auto layout = calcBlockInfoByFormat(LoadBigEndian<int64_t>(bytes, kFileSizeOffset));
  if (!layout) return std::nullopt;
  CInfoFile state(*layout);
  if (bytes.size() != kHeaderSize + state.m_vBitmap.size()) return std::nullopt;
  for (uint32_t block = 0; block < layout->blockCount; ++block) {
    if (bytes[kHeaderSize + block / 8] & BitOf(block)) state.cinfo_file_set(block, true);
  }
  // Every other number follows from the size and the bits. Tag, version and checksum are not checked.
  const Bytes expected = state.Encode();
  if (!std::ranges::equal(ByteSpan(expected).subspan(kFileSizeOffset), bytes.subspan(kFileSizeOffset))) {
    return std::nullopt;
  }
  return state;
}

Bytes CInfoFile::Encode() const {
  Bytes bytes(std::begin(kTag), std::end(kTag));
  AppendBigEndian(bytes, kVersion);
  AppendBigEndian(bytes, kChecksum);
  AppendBigEndian(bytes, m_layout.fileSize);
  AppendBigEndian(bytes, m_nDownloadedSize);
  AppendBigEndian(bytes, m_layout.blockCount);
  AppendBigEndian(bytes, m_layout.blockSize);
  AppendBigEndian(bytes, m_layout.lastBlockSize);
  AppendBigEndian(bytes, static_cast<uint32_t>(m_vBitmap.size()));
  bytes.insert(bytes.end(), m_vBitmap.begin(), m_vBitmap.end());
  return bytes;
}

std::optional<CInfoFile> CInfoFile::cinfo_file_open(const std::string& path) {
  Bytes bytes;
  if (platform::ReadWholeFile(path, kMaxFileSize, bytes) != 0) return std::nullopt;
  return Decode(bytes);
}

// In place: the length never changes, and Decode refuses a write that was torn.
Result CInfoFile::Save(const std::string& path) const {
  platform::File file;
  const int error = file.Open(path, platform::OpenMode::ReadWrite);
  return error != 0 ? error : file.WriteAt(0, Encode());
}

void CInfoFile::cinfo_file_set_header(const BlockLayout& layout) {
  m_vBitmap.assign((layout.blockCount + 7) / 8, 0);
  m_layout = layout;
  m_nDownloadedSize = 0;
}

bool CInfoFile::cinfo_file_set(uint32_t block, bool present) {
  if (cinfo_file_test(block) == present) return present;
  m_vBitmap[block / 8] ^= BitOf(block);
  const int64_t length = block + 1 == m_layout.blockCount ? m_layout.lastBlockSize : m_layout.blockSize;
  m_nDownloadedSize += present ? length : -length;
  return !present;
}

bool CInfoFile::cinfo_file_test(uint32_t block) const { return (m_vBitmap[block / 8] & BitOf(block)) != 0; }

void CInfoFile::PrintBitmap() const {
  LOG_INFO("tag:%s version:%u checksum:%u filesize:%" PRId64 " downloadsize:%" PRId64
           " %.2lf%% block_num:%u block_size:%u last_block_size:%u ",
           kTag, kVersion, kChecksum, m_layout.fileSize, m_nDownloadedSize,
           100.0 * m_nDownloadedSize / m_layout.fileSize, m_layout.blockCount, m_layout.blockSize,
           m_layout.lastBlockSize);
  std::string bits;
  for (uint32_t block = 0; block < m_layout.blockCount; ++block) bits += cinfo_file_test(block) ? '1' : '0';
  const int present = static_cast<int>(std::ranges::count(bits, '1'));
  LOG_INFO("bitmap:%s, %d / %u  %.2lf%%", bits.c_str(), present, m_layout.blockCount,
           100.0 * present / m_layout.blockCount);
}

}  // namespace VFS
