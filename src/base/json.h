// Typed getters over cJSON. Each takes the first member whose name equals the key, ignoring letter case, and returns
// the fallback when the object is null, has no such member, or the member is of another type.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zrp2p {

struct JsonDeleter {
  void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Null when the text does not parse.
JsonPtr ParseJson(std::string_view text);
std::string PrintJson(const cJSON* json);
const cJSON* JsonMember(const cJSON* object, std::string_view key);

bool JsonGetBool(const cJSON* object, std::string_view key, bool fallback);
int32_t GetJsonInt(const cJSON* object, std::string_view key, int32_t fallback);
// The number passes through 32 bits.
int64_t JsonGetInt64(const cJSON* object, std::string_view key, int64_t fallback);
// The low 16 bits of the number.
uint16_t JsonGetUInt16(const cJSON* object, std::string_view key, uint16_t fallback);
std::string JsonGetString(const cJSON* object, std::string_view key, std::string_view fallback);
// Cuts the text to fit and fills up with zeros, but for the buffer's last byte, which its owner keeps at zero.
void JsonGetStringBuf(const cJSON* object, std::string_view key, std::span<char> buffer, std::string_view fallback);

}  // namespace zrp2p
