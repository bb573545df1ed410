// The torrent files of gvm_getter.h.

#include <cerrno>

#include "base/log.h"
#include "base/paths.h"
#include "http/gvm_getter.h"
#include "store/vfs/vfs.h"
#include "wire/video_packet.h"

namespace zrp2p {
namespace {

std::optional<std::string> GvmDir(const std::string& key) {
  const auto resourceDir = VFS::GetResourceDir(VFS::GetRoot(), key);
  if (!resourceDir) return std::nullopt;
  return JoinPath(*resourceDir, "gvm");
}

// A name is the key and a number, and so may be longer than any key: the two are then checked one by one.
bool IsValidName(const std::string& key, std::string_view name) {
  return VFS::IsValidKey(name.starts_with(key + ".") ? name.substr(key.size() + 1) : name);
}

// Not a hidden file, nor what an interrupted save left behind.
bool IsTorrentFile(const platform::DirEntry& entry) {
  return !entry.isDirectory && !entry.name.starts_with('.') && !entry.name.ends_with(".new");
}

}  // namespace

int32_t GVMGetter::SaveGvmFile(ByteSpan payload, const std::string& key, const std::string& fileName) {
  const auto dir = GvmDir(key);
  int error = EINVAL;
  if (dir && IsValidName(key, fileName)) {
    if (!CreateDirectoryRecursive(*dir)) {
      const int reason = errno;
      LOG_INFO("P2PKey: %s, gvm Directory create failed, errno: %d", key.c_str(), reason);
    }
    error = platform::WriteFileAtomically(JoinPath(*dir, fileName), payload);
  }
  if (error == 0) return kGvmOk;
  LOG_INFO("P2PKey: %s, save gvm failed, errno: %d", key.c_str(), error);
  return error == ENOSPC || error == EFBIG || error == EIO ? kGvmWriteFailed : kGvmOpenFailed;
}

int32_t LoadGvmFiles(const std::string& key, std::vector<GvmRsp>& torrents) {
  torrents.clear();
  const auto dir = GvmDir(key);
  std::vector<platform::DirEntry> entries;
  if (!dir || platform::ListDir(*dir, entries) != 0) return kGvmOpenFailed;
  for (const platform::DirEntry& entry : entries) {
    if (!IsTorrentFile(entry)) continue;
    if (auto torrent = LoadGvmFile(JoinPath(*dir, entry.name))) torrents.push_back(std::move(*torrent));
  }
  return kGvmOk;
}

std::optional<GvmRsp> LoadGvmFile(const std::string& path) {
  Bytes content;
  if (platform::ReadWholeFile(path, CVideoPacket::kMaxFrameSize, content) != 0) return std::nullopt;
  auto torrent = DecodeGvmRsp(content);
  if (!torrent || !CheckGvmRsp(*torrent)) return std::nullopt;
  return torrent;
}

}  // namespace zrp2p
