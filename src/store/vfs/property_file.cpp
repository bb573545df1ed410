#include "store/vfs/property_file.h"

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "base/paths.h"
#include "store/vfs/file_removal.h"
#include "wire/zel_stream.h"

namespace VFS {
namespace {

constexpr size_t kMaxIdSize = 128;
constexpr size_t kMaxNameSize = 64;
// Holds kMaxClipCount records with every number at its longest.
constexpr size_t kMaxFileSize = 8 << 20;

bool IsLasting(int readError) { return readError == ENOENT || readError == ENOTDIR || readError == EFBIG; }

}  // namespace

std::optional<PropertyData> DecodeProperty(ByteSpan bytes) {
  auto data = kor::Decode<PropertyData>(bytes);
  if (!data || data->resourceId.size() > kMaxIdSize || std::ssize(data->clips) > kMaxClipCount) return std::nullopt;
  for (ClipRecord& clip : data->clips) {
    if (clip.fileName.size() > kMaxNameSize) return std::nullopt;
    clip.fileSize = std::clamp<int64_t>(clip.fileSize, 0, kMaxClipSize);
  }
  return data;
}

Result PropertyFile::Init(bool markInvalid) {
  Bytes bytes;
  if (const int error = platform::ReadWholeFile(m_strPath, kMaxFileSize, bytes)) {
    LOG_INFO("open property %s failed !!! err = %d", m_strPath.c_str(), error);
    if (!IsLasting(error)) return error;
  } else if (auto data = DecodeProperty(bytes)) {
    m_data = std::move(*data);
    LOG_INFO("load property from %s ok", m_strPath.c_str());
    return kOk;
  } else {
    LOG_ERROR("load property from %s failed !!! err = %d", m_strPath.c_str(), kInvalidArgument);
  }
  if (markInvalid) m_data.type = kTypeInvalid;
  return kOk;
}

Result PropertyFile::SyncFile() {
  const Result result = m_data.clips.empty() ? Unlink(m_strPath) : Write();
  m_bBehind = result != kOk;
  return result;
}

Result PropertyFile::Write() const {
  const Bytes bytes = kor::Encode(m_data);
  zrp2p::CreateDirectoryRecursive(zrp2p::GetParentPath(m_strPath));
  const int error = bytes.size() > kMaxFileSize ? EFBIG : platform::WriteFileAtomically(m_strPath, bytes);
  if (error != 0) {
    LOG_ERROR("write property to %s failed !!! err = %d", m_strPath.c_str(), error);
  } else {
    LOG_INFO("write property to %s ok, property size: %u", m_strPath.c_str(), static_cast<unsigned>(bytes.size()));
  }
  return error;
}

ClipRecord* PropertyFile::FindClip(int32_t clipNo) {
  return clipNo >= 0 && clipNo < std::ssize(m_data.clips) ? &m_data.clips[clipNo] : nullptr;
}

int64_t PropertyFile::GetTotalSize() const {
  int64_t total = 0;
  for (const ClipRecord& clip : m_data.clips) total += clip.fileSize;
  return total;
}

}  // namespace VFS
