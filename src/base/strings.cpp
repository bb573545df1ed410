#include "base/strings.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>

void SafeSnprintf(std::span<char> buffer, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  va_end(arguments);
}

std::string Format(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);

  std::string text(std::max(length, 0), '\0');
  va_start(arguments, format);
  std::vsnprintf(text.data(), text.size() + 1, format, arguments);
  va_end(arguments);
  return text;
}

namespace zrp2p {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsLetter(char c) { return ToLower(c) >= 'a' && ToLower(c) <= 'z'; }
bool SameLetter(char a, char b) { return ToLower(a) == ToLower(b); }

template <class Number>
std::optional<Number> ParseWhole(std::string_view text, int base) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

void TrimChar(std::string& text, char c) {
  text.erase(text.find_last_not_of(c) + 1);
  text.erase(0, text.find_first_not_of(c));
}

void TrimSpace(std::string& text) {
  for (const char c : {' ', '\t', '\n', '\r'}) TrimChar(text, c);
}

void StripWhiteSpace(std::string& text) {
  std::erase_if(text, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> pieces;
  for (size_t begin = text.find_first_not_of(delimiters); begin != text.npos;) {
    const size_t end = text.find_first_of(delimiters, begin);
    pieces.emplace_back(text.substr(begin, end - begin));
    begin = text.find_first_not_of(delimiters, end);
  }
  return pieces;
}

std::map<std::string, std::string> ParseKeyValueList(std::string_view text) {
  std::map<std::string, std::string> values;
  for (const std::string& item : SplitString(text, "&")) {
    const std::vector<std::string> pair = SplitString(item, "=");
    if (pair.size() == 2) values.emplace(pair[0], pair[1]);
  }
  return values;
}

std::string UrlEncode(std::string_view text, bool keepReserved) {
  constexpr std::string_view kReserved = "=!~*'()&?.-";
  std::string encoded;
  for (const char c : text) {
    if (c == ' ') {
      encoded += '+';
    } else if (IsDigit(c) || IsLetter(c) || (keepReserved && kReserved.find(c) != kReserved.npos)) {
      encoded += c;
    } else {
      encoded += Format("%%%02X", static_cast<uint8_t>(c));
    }
  }
  return encoded;
}

int32_t ToInt32(std::string_view text) {
  return static_cast<int32_t>(std::clamp<int64_t>(ToInt64(text), INT32_MIN, INT32_MAX));
}

int64_t ToInt64(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
  if (text.size() > 1 && text[0] == '+' && IsDigit(text[1])) text.remove_prefix(1);
  int64_t value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    return text[0] == '-' ? INT64_MIN : INT64_MAX;
  }
  return value;
}

uint32_t HexToUInt(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && ToLower(text[1]) == 'x') text.remove_prefix(2);
  constexpr std::string_view kDigits = "0123456789abcdef";
  uint32_t value = 0;
  for (const char c : text) {
    const size_t digit = kDigits.find(ToLower(c));
    if (digit == kDigits.npos) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

std::optional<uint32_t> HexStrToInt(std::string_view text) {
  std::string digits(text);
  TrimSpace(digits);
  return ParseWhole<uint32_t>(digits, 16);
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return std::ranges::equal(a, b, SameLetter); }

size_t StrStrNoCase(std::string_view text, std::string_view pattern) {
  const auto match = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), SameLetter);
  return match == text.end() && !pattern.empty() ? text.npos : static_cast<size_t>(match - text.begin());
}

bool HasControlChar(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

std::string IpToString(uint32_t ip) { return Format("%u.%u.%u.%u", ip >> 24, ip >> 16 & 255, ip >> 8 & 255, ip & 255); }

std::optional<uint32_t> ParseIp(std::string_view text) {
  const std::vector<std::string> parts = SplitString(text, ".");
  if (parts.size() != 4 || std::ranges::count(text, '.') != 3) return std::nullopt;
  uint32_t ip = 0;
  for (const std::string& part : parts) {
    const std::optional<uint8_t> byte = ParseWhole<uint8_t>(part, 10);
    if (!byte) return std::nullopt;
    ip = ip << 8 | *byte;
  }
  return ip;
}

}  // namespace zrp2p
