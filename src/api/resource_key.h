// The resource keys of tasks that are created from a URL list.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hlsmesh/zrp2p.h"

namespace zrp2p {

inline constexpr size_t kMaxUrlKeyLength = 62;
inline constexpr size_t kMaxVidKeyLength = 254;

// Logs an error when it does not.
bool KeyFits(const std::string& key, size_t maxLength);

std::string KeyOfVideo(std::string_view vid, std::string_view format);
// For ZRP2P_NewTask.
std::string KeyOfProgram(std::string_view programId, std::string_view urls);
// For ZRP2P_NewTaskByUrl.
std::string KeyOfUrl(ZRP2P_TaskType type, std::string_view vid, std::string_view format, std::string_view urls);

}  // namespace zrp2p
