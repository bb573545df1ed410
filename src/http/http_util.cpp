#include "http/http_util.h"

#include <algorithm>
#include <vector>

#include "base/strings.h"

namespace zrp2p {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kDigits = "0123456789";

std::string ValueOrEmpty(std::string_view header, std::string_view name) {
  return GetHeaderValue(header, name).value_or("");
}

// Where the number of the first byte begins in a "Content-Range:" value, after its unit; npos without one.
size_t FirstByteAt(std::string_view value) {
  const size_t first = value.find_first_of("0123456789-/");
  return first == npos || value[first] == '-' || value[first] == '/' ? npos : first;
}

}  // namespace

std::optional<HttpUrl> ParseUrl(std::string_view url) {
  if (!url.starts_with(kHttpScheme) || HasControlChar(url)) return std::nullopt;
  url.remove_prefix(kHttpScheme.size());
  const size_t slash = url.find('/');
  if (slash == npos) return std::nullopt;
  const std::string_view authority = url.substr(0, slash);
  const size_t colon = authority.find(':');
  const uint16_t port = colon == npos ? kHttpPort : static_cast<uint16_t>(ToInt32(authority.substr(colon + 1)));
  return HttpUrl{std::string(authority.substr(0, colon)), port, std::string(url.substr(slash))};
}

std::string EncodeRequestTarget(std::string_view path) {
  std::string target;
  for (const char c : path) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte > ' ' && byte < 0x7F) {
      target += c;
    } else {
      target += Format("%%%02X", byte);
    }
  }
  return target;
}

std::optional<std::string_view> FindHeaderEnd(std::string_view received) {
  const size_t end = received.find(kHeaderEnd);
  if (end == npos) return std::nullopt;
  return received.substr(0, end + kHeaderEnd.size());
}

std::optional<int32_t> GetStatusCode(std::string_view header) {
  const size_t blank = header.find(' ');
  if (blank == npos) return std::nullopt;
  return ToInt32(header.substr(blank + 1));
}

std::optional<std::string> GetHeaderValue(std::string_view header, std::string_view name) {
  for (size_t end; (end = header.find(kLineEnd)) != npos; header.remove_prefix(end + kLineEnd.size())) {
    const std::string_view line = header.substr(0, end);
    if (!EqualsNoCase(line.substr(0, name.size()), name)) continue;
    std::string value(line.substr(name.size()));
    TrimSpace(value);
    return value;
  }
  return std::nullopt;
}

bool IsConnectionClose(std::string_view header) {
  const std::vector<std::string> options = SplitString(ValueOrEmpty(header, "Connection:"), ", \t");
  const auto lists = [&](std::string_view option) {
    return std::ranges::any_of(options, [&](const std::string& listed) { return EqualsNoCase(listed, option); });
  };
  if (lists("Close")) return true;
  // An HTTP/1.0 server keeps a link only when it says so.
  return header.starts_with("HTTP/1.0 ") && !lists("Keep-Alive");
}

bool IsChunkedEncoding(std::string_view header) {
  return EqualsNoCase(ValueOrEmpty(header, "Transfer-Encoding:"), "chunked");
}

std::optional<std::string> GetLocation(std::string_view header) {
  std::string location = ValueOrEmpty(header, "Location:");
  if (location.empty()) return std::nullopt;
  return location;
}

std::optional<int64_t> GetContentLength(std::string_view header) {
  const auto value = GetHeaderValue(header, "Content-Length:");
  if (!value) return std::nullopt;
  return std::max<int64_t>(ToInt64(*value), 0);
}

std::optional<int64_t> GetContentRangeStart(std::string_view header) {
  const std::string value = ValueOrEmpty(header, "Content-Range:");
  const size_t first = FirstByteAt(value);
  if (first == npos) return std::nullopt;
  return ToInt64(value.substr(first));
}

std::optional<int64_t> GetContentRangeEnd(std::string_view header) {
  const std::string value = ValueOrEmpty(header, "Content-Range:");
  const size_t first = FirstByteAt(value);
  const size_t dash = first == npos ? npos : value.find_first_not_of(kDigits, first);
  if (dash == npos || value[dash] != '-' || value.find_first_of(kDigits, dash + 1) != dash + 1) return std::nullopt;
  return ToInt64(value.substr(dash + 1));
}

int64_t GetContentRangeTotal(std::string_view header) {
  const std::string value = ValueOrEmpty(header, "Content-Range:");
  const size_t slash = value.find('/');
  return slash == npos ? 0 : std::max<int64_t>(ToInt64(value.substr(slash + 1)), 0);
}

int32_t GetServerErrorCode(std::string_view header) { return ToInt32(ValueOrEmpty(header, "Error:")); }

}  // namespace zrp2p
