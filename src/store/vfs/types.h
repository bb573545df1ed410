// The codes and masks of the disk store.
#pragma once

#include <cstdint>

namespace VFS {

// One of the codes below, or the errno value of a file operation that failed.
using Result = int32_t;

inline constexpr Result kOk = 0;
inline constexpr Result kPropertyNotSaved = 11;
inline constexpr Result kLoadFailed = 11;
inline constexpr Result kNoMemory = 12;
inline constexpr Result kInvalidArgument = 22;
inline constexpr Result kNotLoaded = 60002;  // the store, or the resource
inline constexpr Result kFileNotOpen = 60003;
inline constexpr Result kBlockMissing = 60004;
inline constexpr Result kStateNotOpened = 60005;
inline constexpr Result kStateNotCreated = 60006;
inline constexpr Result kInUse = 60007;
inline constexpr Result kClipIncomplete = 60008;

// What a resource or a clip is kept for. Signed, as in the property file.
using TypeMask = int32_t;

inline constexpr TypeMask kTypeCache = 1;
inline constexpr TypeMask kTypeOffline = 2;
inline constexpr TypeMask kTypeInvalid = INT32_MIN;  // the load thread deletes such a resource
inline constexpr TypeMask kTypeAny = INT32_MAX;      // for GetVFSSize

enum class TypeMode { Replace = 0, Add = 1 };

enum class Access {
  Read,     // what an earlier save stored; creates and changes no file
  Replace,  // to save the clip; a complete copy stays until the new one is complete
};

// More clips than this would not fit the property file that the next start reads.
inline constexpr int32_t kMaxClipCount = 100000;
// Far above any real clip, and low enough for sizes to be added up.
inline constexpr int64_t kMaxClipSize = int64_t{1} << 36;

}  // namespace VFS
