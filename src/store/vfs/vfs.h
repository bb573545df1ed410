// The disk store: videos (resources) and their segments (clips) under a root directory. It holds what a save has
// reported as stored, whenever the process is killed afterwards, and serves nothing else.
//
// Every function is safe on any thread and, but for UnloadVFS, under any lock above the store's. All but LoadVFS work
// on the first root that was loaded and give kNotLoaded until there is one. A key that IsValidKey refuses gives
// kInvalidArgument and touches no file. So does, where file names ignore case as on Windows, a key that differs in case
// alone from that of a resource which the loaded store holds: the two would share a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "store/vfs/types.h"

namespace VFS {

// Keys and paths. These change no file and need no loaded store; under the root of a loaded one, they refuse what it
// refuses, and before the load a key whose folder the disk holds under another case.

// Whether the key may name a resource on disk: 1 to 63 bytes, no slash, backslash, colon or control character, no dot
// or blank at its end, no Windows device name.
bool IsValidKey(std::string_view key);
// "root/key" with the system's separator and none at its end. Nothing for an empty root or a refused key.
std::optional<std::string> GetResourceDir(std::string_view root, std::string_view key);
// "root/key/key_0_29", always joined with '/'. Nothing for an empty root, a refused key or a negative clip number.
std::optional<std::string> GetClipDir(std::string_view root, std::string_view key, int32_t clipNo);
// The root for a resource's playlists and torrents: the one that holds its clips, which a later video directory does
// not replace. Until one is loaded it is the video directory, which may be empty.
std::string GetRoot();

// Loading.

// The result is 0, or -1 when the root could not be loaded.
using LoadCallback = std::function<void(const std::string& root, int32_t result)>;

// Creates and scans the root: at once without a callback, otherwise on a thread of its own, which then calls back under
// no lock and stays to delete invalid resources. A root that already has a thread is left as it is.
Result LoadVFS(const std::string& root, int32_t platform, LoadCallback callback = nullptr);
// Joins the load threads, so the caller holds no lock that a callback takes. Handles that are still open fail from now
// on. LoadVFS starts afresh afterwards.
Result UnloadVFS();

// Resources.

// Held by whoever works on a resource, from before it writes the first file (a playlist, say) into its directory. It
// may be taken before the store is loaded. While a pin lives:
// - the resource is not deleted as invalid or as empty, though its cached clips can still be evicted;
// - a CreateResource or SetResourceClipCnt that comes before the store is loaded, and so gives kNotLoaded, is
//   remembered and takes effect before anyone sees the loaded store.
class ResourcePin {
 public:
  // Waits for a deletion of this resource that is under way.
  explicit ResourcePin(std::string_view key);
  ResourcePin(const ResourcePin&) = delete;
  ResourcePin& operator=(const ResourcePin&) = delete;
  ~ResourcePin();

 private:
  const std::string m_strKey;
};

// Creates the resource when it is missing and adds the bits to its type. An invalid resource becomes valid.
Result CreateResource(std::string_view key, TypeMask type);
// Another count than the stored one means another cut of the video: every clip is deleted, as GetResourceBitmap then
// shows. While the file of one cannot be deleted (on Windows, one that another program holds open), that clip keeps
// its record and the old count stays: the result is the error, and no clip can be saved until a later call succeeds.
Result SetResourceClipCnt(std::string_view key, int32_t count);
Result SetResourceType(std::string_view key, TypeMask type, TypeMode mode);
Result GetResourceType(std::string_view key, TypeMask& type);
// Whether the store is loaded and has saved clips of the resource. Logs nothing and touches no file.
bool HasResource(std::string_view key);
// Whether an earlier run has left the resource in the video directory, and the store is not loaded yet. Logs nothing.
bool IsAwaitingLoad(std::string_view key);
Result GetVFSResIDList(std::vector<std::string>& keys);
// The size of every clip in order; 0 for one that is not complete on disk with the size it was saved with.
Result GetResourceBitmap(std::string_view key, std::vector<int64_t>& sizes);
Result GetVFSResourceSize(std::string_view key, int64_t& size);
// kTypeAny counts every resource, kTypeCache those that are nothing else, any other mask those with all of its bits.
Result GetVFSSize(int64_t& total, TypeMask type);
// Evicts the oldest cached clips down to the disk cache budget, then deletes the resources that hold nothing.
Result ClearVFSDisk();

// Clips.

class DataFile;
class Resource;

// An open clip, closed when the handle goes. Empty after a failed open.
class FileHandle {
 public:
  FileHandle() = default;
  FileHandle(FileHandle&& other) noexcept = default;
  FileHandle& operator=(FileHandle&& other) noexcept;
  ~FileHandle();

  explicit operator bool() const { return m_pFile != nullptr; }

 private:
  friend FileHandle OpenFile(std::string_view, int32_t, int64_t, TypeMask, Access);
  friend Result WriteFile(const FileHandle&, ByteSpan, size_t&);
  friend Result ReadFile(const FileHandle&, int64_t, MutableByteSpan, size_t&);
  friend Result CloseFile(FileHandle&);

  std::shared_ptr<Resource> m_pResource;
  std::shared_ptr<DataFile> m_pFile;
};

// Access::Read fails unless the clip was saved with this size and still has it.
FileHandle OpenFile(std::string_view key, int32_t clipNo, int64_t fileSize, TypeMask type, Access access);
// Writes the clip from its start: all of it, or whole blocks. kOk for all of it means that the next start finds the
// clip; after any other result it is not saved.
Result WriteFile(const FileHandle& file, ByteSpan data, size_t& written);
// `count` falls short of the buffer only at the end of the clip.
Result ReadFile(const FileHandle& file, int64_t offset, MutableByteSpan buffer, size_t& count);
// Closes the clip early. Nothing is left to write by then.
Result CloseFile(FileHandle& file);
// kInUse while the clip is open.
Result DeleteClipCache(std::string_view key, int32_t clipNo);

}  // namespace VFS
