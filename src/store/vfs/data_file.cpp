#include "store/vfs/data_file.h"

#include <algorithm>
#include <cerrno>

#include "base/log.h"
#include "base/paths.h"
#include "store/vfs/file_removal.h"

namespace VFS {
namespace {

// The number by which the log names the mode of a file that is opened for writing.
constexpr int kLoggedWriteMode = 33026;

Result DeleteIncomplete(const std::string& path) {
  // The state goes first: it must never describe another file than its own.
  const Result result = Unlink(path + kStateExtension);
  return result != kOk ? result : Unlink(path + kIncompleteExtension);
}

}  // namespace

DataFile::DataFile(const ResourceLocation& location, int32_t clipNo, const BlockLayout& layout)
    : m_nClipNo(clipNo),
      m_layout(layout),
      m_strName(location.ClipName(clipNo)),
      m_strPath(location.GetClipFilePath(clipNo)) {}

Result DataFile::Open(Access access, Stored recorded) {
  const std::lock_guard lock(m_lock);
  if (access == Access::Read) {
    return recorded == Stored::Whole ? OpenFinished() : OpenIncomplete(platform::OpenMode::Read);
  }
  m_bWritable = true;
  if (recorded == Stored::Part && OpenIncomplete(platform::OpenMode::ReadWrite) == kOk) return kOk;
  const Result result = Create();
  if (result != kOk) {
    m_file.Close();
    DeleteIncomplete(m_strPath);
  }
  return result;
}

Result DataFile::OpenFinished() {
  int64_t size = 0;
  int error = m_file.Open(m_strPath, platform::OpenMode::Read);
  if (error == 0) error = m_file.Size(size);
  if (error != 0) {
    LOG_ERROR("DataFile::openFile read only, failed! path:%s, errno:%d error:%s", m_strPath.c_str(), error,
              ErrorText(error).c_str());
    return error;
  }
  if (size != FileSize()) {
    LOG_ERROR("%s holds %" PRId64 " bytes and was saved with %" PRId64, m_strPath.c_str(), size, FileSize());
    return kInvalidArgument;
  }
  m_bFinished = true;
  return kOk;
}

Result DataFile::OpenIncomplete(platform::OpenMode mode) {
  const std::string dataPath = m_strPath + kIncompleteExtension;
  const std::string statePath = m_strPath + kStateExtension;
  platform::FileStatus status;
  if (const int error = platform::Stat(dataPath, status)) return error;

  m_state = CInfoFile::cinfo_file_open(statePath);
  // A shorter file has lost blocks that the state still names.
  if (!m_state || status.size < m_state->DownloadedSize()) {
    LOG_ERROR("Open cfgFile failed! path:%s", statePath.c_str());
    return kStateNotOpened;
  }
  if (m_state->Layout() != m_layout) {
    LOG_ERROR("Data::openFile failed! fileSize not match! this->FileSize:%" PRId64 " cfgFile->FileSize:%" PRId64,
              FileSize(), m_state->Layout().fileSize);
    return kInvalidArgument;
  }
  return m_file.Open(dataPath, mode);
}

Result DataFile::Create() {
  const std::string directory = zrp2p::GetParentPath(m_strPath);
  // Without the directory the open below fails, and tells why.
  if (!zrp2p::CreateDirectoryRecursive(directory)) {
    LOG_ERROR("DataFile::openFile create HLS video sub dir:%s failed!", directory.c_str());
  }
  const std::string dataPath = m_strPath + kIncompleteExtension;
  const std::string statePath = m_strPath + kStateExtension;
  if (const Result result = Unlink(statePath)) return result;
  if (const int error = m_file.Open(dataPath, platform::OpenMode::Replace)) {
    LOG_ERROR("DataFile::openFile for read&write failed! path:%s mode:%d", dataPath.c_str(), kLoggedWriteMode);
    return error;
  }
  if (m_state.emplace(m_layout).Save(statePath) != kOk) {
    LOG_ERROR("create cfgFile failed! path:%s", statePath.c_str());
    return kStateNotCreated;
  }
  return kOk;
}

void DataFile::Close(Stored recorded) {
  const std::lock_guard lock(m_lock);
  m_file.Close();
  if (!m_bWritable) return;
  if (m_bFinished && recorded != Stored::Whole) Unlink(m_strPath);
  if (!m_bFinished && recorded != Stored::Part) DeleteIncomplete(m_strPath);
}

Result DataFile::CheckBlocks(int64_t offset, size_t size) const {
  if (offset % m_layout.blockSize != 0) {
    LOG_ERROR("Read invalid offset, file not finish file:%s offset:%" PRId64 " blockSize:%u ", m_strName.c_str(),
              offset, m_layout.blockSize);
    return kInvalidArgument;
  }
  for (int64_t at = offset; at < offset + static_cast<int64_t>(size); at += m_layout.blockSize) {
    if (!IsBlockSet(static_cast<uint32_t>(at / m_layout.blockSize))) return kBlockMissing;
  }
  return kOk;
}

Result DataFile::Read(int64_t offset, MutableByteSpan buffer, size_t& count) {
  count = 0;
  const std::lock_guard lock(m_lock);
  if (!m_file.IsOpen()) return kFileNotOpen;
  if (offset >= FileSize()) return m_bFinished ? kOk : kInvalidArgument;
  buffer = buffer.first(static_cast<size_t>(std::min<uint64_t>(buffer.size(), FileSize() - offset)));
  if (const Result result = m_bFinished ? kOk : CheckBlocks(offset, buffer.size())) return result;

  size_t got = 0;
  if (const int error = m_file.ReadAt(offset, buffer, got)) return error;
  if (got != buffer.size()) return EIO;
  count = got;
  return kOk;
}

Result DataFile::Write(ByteSpan data) {
  const std::lock_guard lock(m_lock);
  if (!m_file.IsOpen() || !m_bWritable || m_bFinished) {
    LOG_ERROR("Write file not open filename:%s", m_strName.c_str());
    return kFileNotOpen;
  }
  const auto size = static_cast<int64_t>(data.size());
  if (size > FileSize() || (size < FileSize() && size % m_layout.blockSize != 0)) {
    LOG_ERROR("Write ends inside a block or past the end, file:%s offset:0 blockSize:%u size:%" PRId64,
              m_strName.c_str(), m_layout.blockSize, size);
    return kInvalidArgument;
  }

  // The bits follow the bytes to the disk, all in one write.
  CInfoFile state = *m_state;
  for (uint32_t block = 0; int64_t{block} * m_layout.blockSize < size; ++block) state.cinfo_file_set(block, true);
  int error = m_file.WriteAt(0, data);
  if (error == 0) error = state.Save(m_strPath + kStateExtension);
  if (error != 0) {
    LOG_ERROR("FileDiskSys::WriteFile failed path:%s err:%d error:%s", m_strPath.c_str(), error,
              ErrorText(error).c_str());
    return error;
  }
  m_state = std::move(state);
  return kOk;
}

ClipSizes DataFile::GetSizes() {
  const std::lock_guard lock(m_lock);
  return {FileSize(), m_bFinished ? FileSize() : m_state->DownloadedSize()};
}

Result DataFile::GetDiskSize(int64_t& size) {
  const std::lock_guard lock(m_lock);
  return m_file.IsOpen() ? m_file.Size(size) : kFileNotOpen;
}

Result DataFile::SetFinish() {
  const std::lock_guard lock(m_lock);
  if (m_bFinished) return kOk;
  if (!m_file.IsOpen()) return kFileNotOpen;
  if (!m_state->cinfo_file_all_test()) {
    LOG_ERROR("cinfo_file_all_test faild! not all of it is 1! %s ", m_strName.c_str());
    m_state->PrintBitmap();
    return kClipIncomplete;
  }

  // Windows renames no open file.
  m_file.Close();
  if (const int error = platform::Rename(m_strPath + kIncompleteExtension, m_strPath)) {
    LOG_ERROR("RenameFile failed! system errno:%d error:%s", error, ErrorText(error).c_str());
    return error;
  }
  m_bFinished = true;
  m_state.reset();
  Unlink(m_strPath + kStateExtension);

  const int error = m_file.Open(m_strPath, platform::OpenMode::Read);
  if (error != 0) LOG_ERROR("SetFinish, reOpen file failed! system errno:%d error:%s", error, ErrorText(error).c_str());
  return error;
}

Result DataFile::Delete(const ResourceLocation& location, int32_t clipNo) {
  const std::string path = location.GetClipFilePath(clipNo);
  // The final file goes last, so that a failure leaves a complete clip as it was.
  Result result = DeleteIncomplete(path);
  if (result == kOk) result = Unlink(path);
  if (result == kOk) DeleteGvm(location, clipNo);
  return result;
}

void DataFile::DeleteGvm(const ResourceLocation& location, int32_t clipNo) { Unlink(location.TorrentPath(clipNo)); }

}  // namespace VFS
