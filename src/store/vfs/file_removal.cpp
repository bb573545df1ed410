#include "store/vfs/file_removal.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "base/paths.h"

namespace VFS {

Result Unlink(const std::string& path) {
  const int error = platform::RemoveFile(path);
  if (error == 0 || error == ENOENT) return kOk;
  LOG_ERROR("__rename_and_delete unlink path:%s, errno:%d, error:%s", path.c_str(), error, ErrorText(error).c_str());
  return error;
}

std::string ErrorText(int error) { return std::generic_category().message(error); }

}  // namespace VFS

namespace FileInfo {
namespace {

int UnlessGone(int error) { return error == ENOENT ? 0 : error; }

VFS::Result RemoveEntry(const std::string& parent, const platform::DirEntry& entry) {
  const std::string path = JoinPath(parent, entry.name);
  std::vector<platform::DirEntry> children;
  if (entry.isDirectory) {
    if (const int error = platform::ListDir(path, children)) return UnlessGone(error);
  }
  for (const platform::DirEntry& child : children) {
    if (const VFS::Result result = RemoveEntry(path, child)) return result;
  }

  const int error = UnlessGone(entry.isDirectory ? platform::RemoveDir(path) : platform::RemoveFile(path));
  if (error != 0 && entry.isDirectory) {
    LOG_ERROR("DelNoEmptyDirByRecursive rmdir %s err:%d %s", path.c_str(), error, VFS::ErrorText(error).c_str());
  } else if (error != 0) {
    LOG_ERROR("DelNoEmptyDirByRecursive remove %s, err:%d  %s", path.c_str(), error, VFS::ErrorText(error).c_str());
  }
  return error;
}

}  // namespace

VFS::Result DelNoEmptyDirByRecursive(const std::string& parent, std::string_view name) {
  // Only a listing tells a link from what it points at.
  std::vector<platform::DirEntry> entries;
  if (const int error = platform::ListDir(parent, entries)) return UnlessGone(error);
  const auto entry = std::ranges::find(entries, name, &platform::DirEntry::name);
  return entry == entries.end() ? VFS::kOk : RemoveEntry(parent, *entry);
}

}  // namespace FileInfo
