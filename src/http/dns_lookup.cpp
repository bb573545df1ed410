#include "http/dns_lookup.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "base/log.h"
#include "base/simple_socket.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "http/http_util.h"

namespace zrp2p {
namespace {

constexpr size_t kMaxAnswerSize = 4096;
constexpr size_t kMaxSystemAddresses = 16;
constexpr size_t kMaxHostLength = 255;

// The name goes into the request line as it is.
bool FitsRequestLine(std::string_view host) {
  return host.size() <= kMaxHostLength && std::ranges::all_of(host, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
         });
}

// "address;address,life"
int32_t ParseHttpDnsResult(std::string_view body, DnsCacheEntry& entry) {
  const size_t comma = body.find(',');
  if (comma != std::string_view::npos) entry.life = ToInt32(body.substr(comma + 1));
  for (const std::string& piece : SplitString(body.substr(0, comma), "; \r\n")) {
    if (const auto ip = ParseHostAddress(piece)) entry.addresses.push_back(*ip);
  }
  entry.timeStamp = UnixTime();
  return static_cast<int32_t>(entry.addresses.size());
}

int32_t ReceiveAnswer(SimpleSocket& socket, DnsCacheEntry& entry) {
  const uint64_t start = GetTickCountMs();
  std::array<uint8_t, kMaxAnswerSize> buffer;
  for (size_t size = 0;;) {
    if (!socket.WaitReadable(GlobalConfig::HttpDnsRecvTimeout())) {
      LOG_INFO("recv timeout !!!");
      return kLookupEmpty;
    }
    if (size == buffer.size()) {
      LOG_INFO("not enough buffer !!!");
      return kLookupEmpty;
    }
    const int32_t count = socket.Recv(MutableByteSpan(buffer).subspan(size));
    if (count <= 0) {
      LOG_INFO("socket is closed !!!");
      return kLookupEmpty;
    }
    size += count;

    const std::string_view received = AsText(ByteSpan(buffer).first(size));
    const auto header = FindHeaderEnd(received);
    if (!header) continue;
    if (GetStatusCode(*header) != kStatusOk) return kLookupEmpty;
    const std::string_view body = received.substr(header->size());
    const int64_t length = GetContentLength(*header).value_or(std::ssize(body));
    if (std::ssize(body) < length) continue;
    LOG_INFO("recv complete, elapse %d ms", ElapsedMs(start));
    return ParseHttpDnsResult(body.substr(0, static_cast<size_t>(length)), entry);
  }
}

}  // namespace

int32_t HttpDomainResolve(const std::string& host, platform::Endpoint server, DnsCacheEntry& entry) {
  if (!server.IsSet() || !FitsRequestLine(host)) return kLookupEmpty;
  SimpleSocket socket;
  if (!socket.Create(SimpleSocket::Kind::Tcp)) {
    LOG_INFO("create tcp link failed !!!");
    return kLookupEmpty;
  }
  const uint64_t start = GetTickCountMs();
  if (!socket.Connect(server, GlobalConfig::HttpDnsConnectTimeout())) {
    LOG_INFO("connect failed !!!");
    return kLookupEmpty;
  }
  LOG_INFO("connect dns server ok, elapse %d ms", ElapsedMs(start));

  const std::string request = "GET /d?dn=" + host + "&ttl=1 HTTP/1.1\r\n" + kCgiRequestTail;
  if (socket.SendAll(AsBytes(request)) != std::ssize(request)) {
    LOG_INFO("send request failed !!!");
    return kLookupEmpty;
  }
  LOG_INFO("send http request ok");
  return ReceiveAnswer(socket, entry);
}

int32_t SysDomainResolve(const std::string& host, DnsCacheEntry& entry) {
  auto addresses = platform::ResolveHost(host);
  if (!addresses) return kLookupFailed;
  addresses->resize(std::min(addresses->size(), kMaxSystemAddresses));
  entry = {std::move(*addresses), UnixTime(), GlobalConfig::DnsTTLSec()};
  return static_cast<int32_t>(entry.addresses.size());
}

std::optional<uint32_t> ParseHostAddress(std::string_view text) {
  const auto ip = ParseIp(text);
  return ip == DnsAnswer::kNoAddress ? std::nullopt : ip;
}

}  // namespace zrp2p
