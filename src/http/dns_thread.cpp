#include "http/dns_thread.h"

#include <algorithm>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "http/dns_lookup.h"
#include "http/http_util.h"

namespace zrp2p {
namespace {

// Servers choose the names, through playlists and redirects.
constexpr size_t kMaxCachedHosts = 1024;

bool CanNeverResolve(std::string_view host) {
  constexpr std::string_view kReserved = ".invalid";
  if (host.ends_with('.')) host.remove_suffix(1);
  return host.empty() || HasControlChar(host) ||
         (host.size() >= kReserved.size() && EqualsNoCase(host.substr(host.size() - kReserved.size()), kReserved));
}

bool IsFresh(const DnsCacheEntry& entry) { return 4 * (UnixTime() - entry.timeStamp) <= 3 * entry.life; }

std::vector<platform::Endpoint> BuiltInHttpDnsServers() {
  std::vector<platform::Endpoint> servers;
  for (const char* address : deployment::kHttpDnsServers) servers.push_back({ParseIp(address).value_or(0), kHttpPort});
  return servers;
}

}  // namespace

DnsThread& DnsThread::Instance() { return publiclib::Singleton<DnsThread>(); }

DnsThread::DnsThread() : ThreadT(this, &DnsThread::ThreadProc) {}

std::vector<uint32_t> DnsThread::Resolve(const std::string& host) {
  if (CanNeverResolve(host)) return {};
  const std::vector<uint32_t> known = KnownAddresses(host);
  return known.empty() ? DomainResolve(host) : known;
}

int32_t DnsThread::CreateDnsRequest(const std::string& host, Callback callback) {
  if (CanNeverResolve(host) || !callback) return kNoDnsRequest;
  const std::lock_guard lock(m_dnsLock);
  m_nLastRequestId = m_nLastRequestId % INT32_MAX + 1;
  m_requests.push_back({m_nLastRequestId, host, std::move(callback)});
  Notify();
  return m_nLastRequestId;
}

void DnsThread::CancelDnsRequest(int32_t requestId) {
  const std::lock_guard lock(m_dnsLock);
  std::erase_if(m_requests, [&](const DnsRequest& request) { return request.id == requestId; });
}

void DnsThread::SetHttpDnsServers(std::optional<std::vector<platform::Endpoint>> servers) {
  const std::lock_guard lock(m_dnsLock);
  m_httpDnsServers = std::move(servers);
}

void DnsThread::ThreadProc() {
  LOG_INFO("DnsThread start !!!");
  while (!IsStopping()) {
    bool answered = false;
    publiclib::RunGuarded("a name lookup", [&] { answered = AnswerFirstRequest(); });
    if (!answered) Wait(1000);
  }
  const std::lock_guard lock(m_dnsLock);
  m_requests.clear();
  m_mapCache.clear();
  LOG_INFO("DnsThread exit !!!");
}

// False when there is none.
bool DnsThread::AnswerFirstRequest() {
  DnsAnswer answer;
  std::string host;
  {
    const std::lock_guard lock(m_dnsLock);
    if (m_requests.empty()) return false;
    answer.requestId = m_requests.front().id;
    host = m_requests.front().host;
  }
  const uint64_t start = GetTickCountMs();
  // Through the cache, which an earlier request for the same name may have filled meanwhile.
  const std::vector<uint32_t> addresses = Resolve(host);
  answer.elapse = ElapsedMs(start);
  if (addresses.empty()) {
    LOG_INFO("dns failed !!! host = %s, elapse = %d ms", host.c_str(), answer.elapse);
  } else {
    LOG_INFO("dns ok, host = %s, elapse = %d ms", host.c_str(), answer.elapse);
    answer.error = 0;
    answer.ip = addresses.front();
  }

  const std::lock_guard lock(m_dnsLock);
  if (!IsStopping() && !m_requests.empty() && m_requests.front().id == answer.requestId) {
    m_requests.front().callback(answer);
    m_requests.pop_front();
  }
  return true;
}

// What can be said without a lookup.
std::vector<uint32_t> DnsThread::KnownAddresses(const std::string& host) {
  if (const auto ip = ParseHostAddress(host)) return {*ip};
  const std::lock_guard lock(m_dnsLock);
  const auto cached = m_mapCache.find(host);
  return cached != m_mapCache.end() && IsFresh(cached->second) ? cached->second.addresses : std::vector<uint32_t>();
}

std::vector<uint32_t> DnsThread::DomainResolve(const std::string& host) {
  DnsCacheEntry entry;
  int32_t result = GlobalConfig::UseHttpDns() ? HttpDnsResolve(host, entry) : kLookupEmpty;
  if (result == kLookupEmpty && !IsCurrentStopping()) result = SysDomainResolve(host, entry);
  if (result <= 0) return {};

  const std::lock_guard lock(m_dnsLock);
  if (m_mapCache.size() >= kMaxCachedHosts) m_mapCache.clear();
  m_mapCache[host] = entry;
  return entry.addresses;
}

// The first server that gives an address answers.
int32_t DnsThread::HttpDnsResolve(const std::string& host, DnsCacheEntry& entry) {
  const std::vector<platform::Endpoint> servers = [this] {
    const std::lock_guard lock(m_dnsLock);
    return m_httpDnsServers.value_or(BuiltInHttpDnsServers());
  }();
  int32_t result = kLookupEmpty;
  for (const platform::Endpoint& server : servers) {
    if (result > 0 || IsCurrentStopping()) break;
    result = HttpDomainResolve(host, server, entry);
  }
  return result;
}

std::optional<uint32_t> DnsQuery::Resolve(const std::string& host) {
  const auto lock = m_lock();
  Cancel();
  if (const auto known = m_dns.KnownAddresses(host); !known.empty()) return known.front();

  m_pRequestId = std::make_shared<int32_t>();
  const auto post = [this, &timer = m_dns.m_answerTimer, takeLock = m_lock,
                     request = std::weak_ptr(m_pRequestId)](const DnsAnswer& answer) {
    timer.PushEvent([this, takeLock, request, answer] {
      const auto ownerLock = takeLock();
      if (request.expired()) return;
      m_pRequestId.reset();
      // A copy, because the handler may destroy its owner.
      const Handler handler = m_handler;
      handler(answer);
    });
  };
  *m_pRequestId = m_dns.CreateDnsRequest(host, post);
  if (*m_pRequestId == kNoDnsRequest) post({});
  return std::nullopt;
}

void DnsQuery::Cancel() {
  const auto lock = m_lock();
  if (m_pRequestId) m_dns.CancelDnsRequest(*m_pRequestId);
  m_pRequestId.reset();
}

bool DnsQuery::IsPending() const {
  const auto lock = m_lock();
  return m_pRequestId != nullptr;
}

int32_t DnsQuery::RequestId() const {
  const auto lock = m_lock();
  return m_pRequestId ? *m_pRequestId : kNoDnsRequest;
}

}  // namespace zrp2p
