#pragma once

#include <windows.h>

#include <memory>

namespace platform {

// Owns a handle that `Close` releases.
template <auto Close>
struct HandleCloser {
  void operator()(void* handle) const { Close(handle); }
};
template <auto Close = CloseHandle>
using Handle = std::unique_ptr<void, HandleCloser<Close>>;

// The file functions report a failure with a value of their own, not with null.
inline HANDLE NullIfInvalid(HANDLE handle) { return handle == INVALID_HANDLE_VALUE ? nullptr : handle; }

}  // namespace platform
