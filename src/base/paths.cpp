#include "base/paths.h"

#include <mutex>

#include "base/singleton.h"
#include "platform/system.h"

namespace {

struct AppData {
  std::mutex lock;
  std::string directory;
};

}  // namespace

std::string AppendBackslash(std::string path) { return path += platform::kPathSeparator; }

std::string JoinPath(std::string directory, std::string_view name) {
  return AppendBackslash(std::move(directory)).append(name);
}

std::string AppDataDir() {
  AppData& appData = publiclib::Singleton<AppData>();
  const std::lock_guard lock(appData.lock);
  if (appData.directory.empty()) appData.directory = platform::FindAppDataDir();
  return appData.directory;
}

void SetAppDataDir(std::string path) {
  AppData& appData = publiclib::Singleton<AppData>();
  const std::lock_guard lock(appData.lock);
  appData.directory = std::move(path);
}

std::string AppDataPath(std::string_view name) {
  return JoinPath(JoinPath(JoinPath(AppDataDir(), "Marvolt"), "Halvio"), name);
}

namespace zrp2p {

bool PathExists(const std::string& path) {
  platform::FileStatus status;
  return platform::Stat(path, status) == 0;
}

bool IsDirectory(const std::string& path) {
  platform::FileStatus status;
  return platform::Stat(path, status) == 0 && status.isDirectory;
}

std::string GetParentPath(std::string_view path) {
  while (!path.empty() && !platform::IsPathSeparator(path.back())) path.remove_suffix(1);
  if (!path.empty()) path.remove_suffix(1);
  return std::string(path);
}

bool CreateDirectoryRecursive(const std::string& path) {
  if (path.empty()) return false;
  if (IsDirectory(path)) return true;
  // A parent that cannot be made shows as the failure of this level.
  CreateDirectoryRecursive(GetParentPath(path));
  return platform::MakeDir(path) == 0 || IsDirectory(path);
}

}  // namespace zrp2p
