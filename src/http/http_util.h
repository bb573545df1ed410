// Splitting URLs and reading response headers. A header is the text from the status line through the empty line. None
// of these keeps state, and a view in a result points into the argument.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zrp2p {

inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr uint16_t kHttpPort = 80;

// What ends a request of the blocking clients.
inline constexpr char kCgiRequestTail[] =
    "Accept: */*\r\n"
    "Content-Type: application/x-www-form-urlencoded\r\n"
    "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
    "Pragma: no-cache\r\n"
    "\r\n";

enum HttpStatus : int32_t {
  kStatusOk = 200,
  kStatusPartialContent = 206,
  kStatusMovedPermanently = 301,
  kStatusFound = 302,
  kStatusForbidden = 403,
  kStatusNotFound = 404,
};

inline bool IsSuccessStatus(int32_t status) { return status == kStatusOk || status == kStatusPartialContent; }
inline bool IsRedirectStatus(int32_t status) { return status == kStatusMovedPermanently || status == kStatusFound; }

struct HttpUrl {
  std::string host;
  uint16_t port = 0;
  std::string path;  // with the query
};

// Nothing for another scheme, for a URL without a path and for one that holds a control character.
std::optional<HttpUrl> ParseUrl(std::string_view url);
// The path as a request line can carry it: blanks, control bytes and bytes above 0x7E are percent-encoded, all else
// stays. So does a '%', and an encoded path comes out the same.
std::string EncodeRequestTarget(std::string_view path);

// The header at the start of the bytes, once it is whole.
std::optional<std::string_view> FindHeaderEnd(std::string_view received);
// The number after the first blank.
std::optional<int32_t> GetStatusCode(std::string_view header);
// The trimmed value of the first line that begins with the name, which is given with its colon. Case is ignored.
std::optional<std::string> GetHeaderValue(std::string_view header, std::string_view name);

// Whether the link ends with this message: the options of its first "Connection:" line hold close, or it is an HTTP/1.0
// answer whose options do not hold keep-alive.
bool IsConnectionClose(std::string_view header);
bool IsChunkedEncoding(std::string_view header);
// Nothing when it is missing or empty.
std::optional<std::string> GetLocation(std::string_view header);
// Nothing when the line is missing; never negative.
std::optional<int64_t> GetContentLength(std::string_view header);
// The first byte that "Content-Range:" names.
std::optional<int64_t> GetContentRangeStart(std::string_view header);
// The last byte, which follows the first after a '-'.
std::optional<int64_t> GetContentRangeEnd(std::string_view header);
// The size of the whole resource, 0 when the server does not tell it.
int64_t GetContentRangeTotal(std::string_view header);
// The number in the CDN's "Error:" line, 0 without one.
int32_t GetServerErrorCode(std::string_view header);

}  // namespace zrp2p
