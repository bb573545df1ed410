// The names and places of the store's files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/vfs/types.h"

namespace VFS {

// The library creates only the last; the others are found in roots and can be evicted.
enum class ResourceFormat : int32_t { Unknown = 0, SingleFile = 1, Directory = 2, Groups = 3 };

inline constexpr const char* kIncompleteExtension = ".tmp";
inline constexpr const char* kStateExtension = ".cfg";

// The id of the resource that an entry of a root belongs to, if any.
std::optional<std::string> ParseResourceName(std::string_view name, bool isDirectory);
// For an id that ParseResourceName gave.
ResourceFormat GetResourceFormat(std::string_view id);
std::string getClipFileName(int32_t clipNo);

// Where one resource lies. The id has passed IsValidKey, and no clip number is negative.
struct ResourceLocation {
  ResourceFormat format = ResourceFormat::Unknown;
  std::string root;
  std::string id;

  std::string Dir() const;
  std::string PropertyPath() const;
  std::string ClipDir(int32_t clipNo) const;
  std::string ClipName(int32_t clipNo) const;
  std::string GetClipFilePath(int32_t clipNo) const;
  std::string TorrentPath(int32_t clipNo) const;
};

}  // namespace VFS
