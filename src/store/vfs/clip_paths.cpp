/*
 * Turns a root, a resource id and a clip number into the paths of the store's files, and turns the
 * names found in a root back into ids. GetResourceDir and GetClipDir take keys as they come and
 * give nothing for one that cannot be a folder name or that leads to another resource's folder.
 * The ResourceLocation methods only join strings, so their id must have been checked before. The
 * format, read from the id's extension, decides the layout that they build.
 */
#include "store/vfs/clip_paths.h"

#include <algorithm>
#include <span>

#include "base/paths.h"
#include "base/strings.h"
#include "platform/file.h"
#include "store/vfs/loader.h"
#include "store/vfs/vfs.h"

namespace VFS {
namespace {

using zrp2p::EqualsNoCase;

constexpr size_t kMaxKeyLength = 63;
// Part of the folder names on disk: with another value, clips already stored would be looked for
// in other folders.
constexpr int64_t kClipsPerGroup = 30;
constexpr const char* kPropertyExtension = ".property";

constexpr std::string_view kResourceExtensions[] = {".msd", ".mp4", ".sd", ".hd", ".shd", ".fhd", ".hls"};
constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr std::string_view kNumberedDevices[] = {"COM", "LPT"};
// Windows takes the superscripts 1, 2 and 3 for digits, in a Western code page and in UTF-8.
constexpr std::string_view kDeviceNumbers[] = {"0", "1", "2",    "3",    "4",    "5",        "6",        "7",
                                               "8", "9", "\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

bool IsOneOf(std::string_view text, std::span<const std::string_view> names) {
  return std::ranges::any_of(names, [&](std::string_view name) { return EqualsNoCase(text, name); });
}

// Windows ignores an extension, and blanks before it.
bool IsDeviceName(std::string_view name) {
  // So "con .mp4" is compared as "con" and counts as a device.
  name = name.substr(0, name.find('.'));
  while (name.ends_with(' ')) name.remove_suffix(1);
  // The second substr(3) is reached only when the first three characters match, so it cannot throw
  // on a shorter name. COM1 is a device; COM and COM10 are not.
  return IsOneOf(name, kDevices) ||
         (IsOneOf(name.substr(0, 3), kNumberedDevices) && IsOneOf(name.substr(3), kDeviceNumbers));
}

// With its dot; empty when no dot follows the first character.
std::string_view ExtensionOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// Where file names ignore case, the paths of such a key would lie in another resource's folder. Until the store has
// loaded, the folder's own name tells whose it is.
bool NamesAnotherResource(std::string_view root, std::string_view key) {
  if (const auto storage = Loader::GetInstance().GetDefault()) {
    return storage->Root() == root && storage->NamesAnotherResource(key);
  }
  std::string stored;
  // A failed lookup, as for a folder that does not exist yet, counts as no conflict. If "film.hls"
  // is on disk and the key is "Film.hls", a file system that ignores case finds the folder, and
  // the differing name gives the conflict away.
  return platform::GetStoredName(JoinPath(std::string(root), key), stored) == 0 && stored != key;
}

}  // namespace

// A key becomes a single folder name, so separators and colons are out. Windows drops a dot or
// blank at the end, which would bring two keys to one folder.
bool IsValidKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyLength && key.find_first_of("/\\:") == std::string_view::npos &&
         !zrp2p::HasControlChar(key) && key.back() != '.' && key.back() != ' ' && !IsDeviceName(key);
}

std::optional<std::string> GetResourceDir(std::string_view root, std::string_view key) {
  if (root.empty() || !IsValidKey(key) || NamesAnotherResource(root, key)) return std::nullopt;
  return JoinPath(std::string(root), key);
}

// Uses the Groups layout whatever the key's extension is.
std::optional<std::string> GetClipDir(std::string_view root, std::string_view key, int32_t clipNo) {
  if (root.empty() || !IsValidKey(key) || clipNo < 0 || NamesAnotherResource(root, key)) return std::nullopt;
  return ResourceLocation{ResourceFormat::Groups, std::string(root), std::string(key)}.ClipDir(clipNo);
}

std::optional<std::string> ParseResourceName(std::string_view name, bool isDirectory) {
  // The file "a.mp4.tmp" belongs to "a.mp4", while a directory of that name is no resource. The
  // length limit applies to the name without the ending.
  if (!isDirectory && EqualsNoCase(ExtensionOf(name), kIncompleteExtension)) name = name.substr(0, name.rfind('.'));
  if (!IsOneOf(ExtensionOf(name), kResourceExtensions) || !IsValidKey(name)) return std::nullopt;
  return std::string(name);
}

ResourceFormat GetResourceFormat(std::string_view id) {
  const std::string_view extension = ExtensionOf(id);
  if (extension.empty()) return ResourceFormat::Unknown;
  if (EqualsNoCase(extension, ".mp4")) return ResourceFormat::SingleFile;
  return EqualsNoCase(extension, ".hls") ? ResourceFormat::Groups : ResourceFormat::Directory;
}

std::string getClipFileName(int32_t clipNo) { return std::to_string(clipNo) + ".ts"; }

// A single file lies in the root itself, so this directory is then shared with other resources and
// must not be removed along with one of them.
std::string ResourceLocation::Dir() const { return format == ResourceFormat::SingleFile ? root : root + '/' + id; }

std::string ResourceLocation::PropertyPath() const {
  const std::string path = JoinPath(root, id);
  // Gives "a.mp4.property" beside a single file, but a file named just ".property" inside a
  // resource's folder.
  return format == ResourceFormat::SingleFile ? path + kPropertyExtension : JoinPath(path, kPropertyExtension);
}

std::string ResourceLocation::ClipDir(int32_t clipNo) const {
  if (format != ResourceFormat::Groups) return Dir();
  // The integer division rounds down to the group's start: clip 65 gives 60, and the folder ends
  // in _60_89. In 64 bits the group's end cannot overflow.
  const int64_t first = clipNo / kClipsPerGroup * kClipsPerGroup;
  return Dir() + '/' + id + '_' + std::to_string(first) + '_' + std::to_string(first + kClipsPerGroup - 1);
}

std::string ResourceLocation::ClipName(int32_t clipNo) const {
  // A single file has the same path for every clip number.
  return format == ResourceFormat::SingleFile ? id : getClipFileName(clipNo);
}

std::string ResourceLocation::GetClipFilePath(int32_t clipNo) const { return ClipDir(clipNo) + '/' + ClipName(clipNo); }

std::string ResourceLocation::TorrentPath(int32_t clipNo) const {
  // Grouped clips keep these files together in one gvm folder, not in the group folders.
  return Dir() + (format == ResourceFormat::SingleFile ? "/" : "/gvm/") + ClipName(clipNo) + ".gvm";
}

}  // namespace VFS
