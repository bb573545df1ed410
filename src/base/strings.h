// Text and number utilities. None keeps state.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/compiler.h"
#include "platform/socket.h"

// Output that does not fit is cut; a buffer that is not empty always ends up terminated.
void SafeSnprintf(std::span<char> buffer, const char* format, ...) HLSMESH_PRINTF(2, 3);
std::string Format(const char* format, ...) HLSMESH_PRINTF(1, 2);

namespace zrp2p {

using platform::Endpoint;

inline const char* BoolText(bool value) { return value ? "true" : "false"; }

void TrimChar(std::string& text, char c);
// Trims blanks, then tabs, then line feeds, then carriage returns: a run that mixes them can survive.
void TrimSpace(std::string& text);
// Removes every blank, tab and line feed.
void StripWhiteSpace(std::string& text);
// Splits at any of the delimiters and skips empty pieces.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters);
// Reads "a=1&b=2". An item that is not one key and one value is skipped; a repeated key keeps its first value.
std::map<std::string, std::string> ParseKeyValueList(std::string_view text);
// A blank becomes '+'. With `keepReserved` the characters of "=!~*'()&?.-" stay as they are.
std::string UrlEncode(std::string_view text, bool keepReserved);

// The leading decimal number after any white space, 0 when there is none. A number out of range gives the nearest
// limit.
int32_t ToInt32(std::string_view text);
int64_t ToInt64(std::string_view text);
// The leading hexadecimal digits after an optional "0x", modulo 2^32.
uint32_t HexToUInt(std::string_view text);
// The trimmed text as a hexadecimal number; nothing when it is empty, holds anything else or exceeds 32 bits.
std::optional<uint32_t> HexStrToInt(std::string_view text);

// Letter case is that of ASCII, whatever the host's locale.
bool EqualsNoCase(std::string_view a, std::string_view b);
// The position of the first match, or npos.
size_t StrStrNoCase(std::string_view text, std::string_view pattern);
bool HasControlChar(std::string_view text);

std::string IpToString(uint32_t ip);
// Four decimal numbers joined by dots, and nothing else.
std::optional<uint32_t> ParseIp(std::string_view text);

}  // namespace zrp2p
