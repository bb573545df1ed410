// Paths and folders, on top of platform/file.h.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

// Appends the system's path separator.
std::string AppendBackslash(std::string path);
std::string JoinPath(std::string directory, std::string_view name);

// The per-user application-data folder, looked up on first use.
std::string AppDataDir();
// Replaces the folder, so that tests leave the user's own alone.
void SetAppDataDir(std::string path);
// The entry `name` of the library's folder Marvolt/Halvio under AppDataDir. The host creates that folder.
std::string AppDataPath(std::string_view name);

namespace zrp2p {

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
// The text before the last separator, empty without one.
std::string GetParentPath(std::string_view path);
// True when the directory exists afterwards.
bool CreateDirectoryRecursive(const std::string& path);

}  // namespace zrp2p
