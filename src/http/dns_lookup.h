// The blocking lookups behind DnsThread. Each returns the number of addresses that it put into the entry, or one of the
// two results below.
#pragma once

#include <cstdint>
#include <string>

#include "http/dns_thread.h"

namespace zrp2p {

inline constexpr int32_t kLookupEmpty = 0;  // another resolver may still know the name
inline constexpr int32_t kLookupFailed = -1;

// Never kLookupFailed: a server that cannot be reached or stays silent knows no more than one without an address.
int32_t HttpDomainResolve(const std::string& host, platform::Endpoint server, DnsCacheEntry& entry);
int32_t SysDomainResolve(const std::string& host, DnsCacheEntry& entry);

// A dotted address other than the broadcast address.
std::optional<uint32_t> ParseHostAddress(std::string_view text);

}  // namespace zrp2p
