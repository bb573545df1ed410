// Removing the store's files. What is already gone counts as removed; any other failure is logged.
#pragma once

#include <string>
#include <string_view>

#include "store/vfs/types.h"

namespace VFS {

Result Unlink(const std::string& path);

// For logs. Unlike strerror, safe on any thread.
std::string ErrorText(int error);

}  // namespace VFS

namespace FileInfo {

// Removes the entry `name` of `parent` with all that it holds, and stops at the first failure. A link is removed and
// never followed, be it the entry itself.
VFS::Result DelNoEmptyDirByRecursive(const std::string& parent, std::string_view name);

}  // namespace FileInfo
