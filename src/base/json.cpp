#include "base/json.h"

#include <algorithm>
#include <mutex>

#include "base/singleton.h"
#include "base/strings.h"

namespace zrp2p {
namespace {

// cJSON notes the position of its last parse error in a global variable, also when a parse succeeds.
struct ParserLock : std::mutex {};

}  // namespace

JsonPtr ParseJson(std::string_view text) {
  const std::string terminated(text);
  const std::lock_guard lock(publiclib::Singleton<ParserLock>());
  return JsonPtr(cJSON_Parse(terminated.c_str()));
}

std::string PrintJson(const cJSON* json) {
  const std::unique_ptr<char, void (*)(char*)> text(cJSON_PrintUnformatted(json), [](char* p) { cJSON_free(p); });
  return text ? text.get() : "";
}

const cJSON* JsonMember(const cJSON* object, std::string_view key) {
  for (const cJSON* member = object ? object->child : nullptr; member; member = member->next) {
    if (member->string && EqualsNoCase(member->string, key)) return member;
  }
  return nullptr;
}

bool JsonGetBool(const cJSON* object, std::string_view key, bool fallback) {
  const cJSON* member = JsonMember(object, key);
  return cJSON_IsBool(member) ? cJSON_IsTrue(member) != 0 : fallback;
}

int32_t GetJsonInt(const cJSON* object, std::string_view key, int32_t fallback) {
  return static_cast<int32_t>(JsonGetInt64(object, key, fallback));
}

int64_t JsonGetInt64(const cJSON* object, std::string_view key, int64_t fallback) {
  const cJSON* member = JsonMember(object, key);
  return cJSON_IsNumber(member) ? member->valueint : fallback;
}

uint16_t JsonGetUInt16(const cJSON* object, std::string_view key, uint16_t fallback) {
  return static_cast<uint16_t>(JsonGetInt64(object, key, fallback));
}

std::string JsonGetString(const cJSON* object, std::string_view key, std::string_view fallback) {
  const char* text = cJSON_GetStringValue(JsonMember(object, key));
  return std::string(text ? text : fallback);
}

void JsonGetStringBuf(const cJSON* object, std::string_view key, std::span<char> buffer, std::string_view fallback) {
  if (buffer.empty()) return;
  std::string text = JsonGetString(object, key, fallback);
  text.resize(buffer.size() - 1);
  std::ranges::copy(text, buffer.begin());
}

}  // namespace zrp2p
