/*
 * Turns the IDs and URLs that a host gives into the key under which a task's data is known.
 * KeyOfUrl picks the rule by task type: a live stream is named after its URL, an advert after its
 * video or the parameters in its URL, and the rest after a keyid parameter, the video, or a hash
 * of the URL. Just the first URL of a list counts, except that an advert's parameters are sought
 * in the whole text. The Finder argument decides whether case matters. Length is not tested while
 * a key is built; callers use KeyFits for that.
 */
#include "api/resource_key.h"

#include <algorithm>
#include <optional>

#include "base/bytes.h"
#include "base/log.h"
#include "base/strings.h"
#include "engine/task_type.h"
#include "platform/system.h"

namespace zrp2p {
namespace {

using Finder = size_t (*)(std::string_view text, std::string_view pattern);

size_t FindExact(std::string_view text, std::string_view pattern) { return text.find(pattern); }

std::string FirstUrl(std::string_view urls) {
  const std::vector<std::string> list = SplitString(urls, ";");
  return list.empty() ? "" : list.front();
}

// What follows the first match; nothing without one.
std::optional<std::string_view> After(std::string_view text, std::string_view pattern, Finder find) {
  const size_t at = find(text, pattern);
  return at == text.npos ? std::nullopt : std::optional(text.substr(at + pattern.size()));
}

// Empty when the URL has no such parameter.
std::string Parameter(std::string_view url, std::string_view name, Finder find) {
  const std::string_view rest = After(url, name, find).value_or("");
  // Without a "&" the value runs to the end of the text: both "keyid=k1&x=2" and "keyid=k1" give
  // "k1".
  return std::string(rest.substr(0, rest.find('&')));
}

// A stream_id wins, then the file name: "live/abc.m3u8?x=1" gives "abc". The fallback serves when
// ".m3u8" is absent or has nothing before it. Stream keys get no ".hls".
std::string KeyOfStream(std::string_view fallback, std::string_view urls, Finder find) {
  const std::string url = FirstUrl(urls);
  if (std::string id = Parameter(url, "stream_id=", find); !id.empty()) return id;
  const std::string name = url.substr(url.rfind('/') + 1);
  const size_t end = find(name, ".m3u8");
  return end == name.npos || end == 0 ? std::string(fallback) : name.substr(0, end);
}

// Each value must be closed by "&".
bool GetAdvVidAndFormat(std::string_view urls, std::string& vid, std::string& format) {
  const auto isClosed = [&](std::string_view name) {
    return After(urls, name, FindExact).value_or("").find('&') != urls.npos;
  };
  // Both are tested before either is written, so a failure leaves the two results untouched.
  // "vids=a|b&defn=hd&" gives "a_b" and "hd"; without the last "&" it fails.
  if (!isClosed("vids=") || !isClosed("defn=")) return false;
  vid = Parameter(urls, "vids=", FindExact);
  std::ranges::replace(vid, '|', '_');
  format = Parameter(urls, "defn=", FindExact);
  return true;
}

// Videos without a name would share one key, and with it each other's segments. Their URL tells them apart.
std::string KeyOfVideoOrUrl(std::string_view vid, std::string_view format, std::string_view urls) {
  if (!vid.empty()) return KeyOfVideo(vid, format);
  std::string name;
  // Two hex digits for each of the 16 bytes make 32 characters. With the dot and ".hls" that is
  // 37, which leaves 25 for the format under the URL key limit.
  for (const uint8_t byte : platform::Md5(AsBytes(FirstUrl(urls)))) name += Format("%02x", byte);
  return KeyOfVideo(name, format);
}

std::string KeyOfAdvert(std::string_view vid, std::string_view format, std::string_view urls) {
  // Both are needed. If one is missing, the other is dropped too and the URL's own pair is used.
  // When that fails as well, the key comes from the hash with an empty format.
  if (!vid.empty() && !format.empty()) return KeyOfVideo(vid, format);
  std::string urlVid, urlFormat;
  if (!GetAdvVidAndFormat(urls, urlVid, urlFormat)) LOG_INFO("adv url error, strURL: %s", std::string(urls).c_str());
  return KeyOfVideoOrUrl(urlVid, urlFormat, urls);
}

}  // namespace

bool KeyFits(const std::string& key, size_t maxLength) {
  if (key.size() > maxLength) LOG_ERROR("P2PKey: %s is longer than %zu characters", key.c_str(), maxLength);
  // A key of exactly the maximum length still fits.
  return key.size() <= maxLength;
}

std::string KeyOfVideo(std::string_view vid, std::string_view format) {
  return std::string(vid) + "." + std::string(format) + ".hls";
}

std::string KeyOfProgram(std::string_view programId, std::string_view urls) {
  return KeyOfStream(programId, urls, FindExact);
}

std::string KeyOfUrl(ZRP2P_TaskType type, std::string_view vid, std::string_view format, std::string_view urls) {
  if (type == ZRP2P_TASK_LIVE) return KeyOfStream(vid, urls, StrStrNoCase);
  if (IsAdvertType(type)) return KeyOfAdvert(vid, format, urls);
  // A keyid in the URL goes before the vid and format that the host passed.
  const std::string keyId = Parameter(FirstUrl(urls), "keyid=", StrStrNoCase);
  return keyId.empty() ? KeyOfVideoOrUrl(vid, format, urls) : keyId + ".hls";
}

}  // namespace zrp2p
