// Host names to IPv4 addresses, through a cache, the HTTP DNS service and the system resolver.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread.h"
#include "base/timer.h"
#include "platform/socket.h"

namespace zrp2p {

inline constexpr int32_t kNoDnsRequest = -1;

struct DnsCacheEntry {
  std::vector<uint32_t> addresses;
  int64_t timeStamp = 0;  // seconds since 1970
  int64_t life = 0;       // seconds
};

struct DnsAnswer {
  static constexpr uint32_t kNoAddress = 0xFFFFFFFF;

  int32_t requestId = kNoDnsRequest;
  int32_t error = -1;        // 0 on success
  uint32_t ip = kNoAddress;  // the first address
  int32_t elapse = 0;        // ms
};

// Every operation is safe on any thread. Names under .invalid fail at once, and failures are never cached. When the
// thread stops, the queue is dropped unanswered and the cache is forgotten.
class DnsThread : public publiclib::ThreadT<DnsThread> {
 public:
  // Runs on the DNS thread under the DNS lock, so it only posts an event.
  using Callback = std::function<void(const DnsAnswer& answer)>;

  static DnsThread& Instance();

  DnsThread();
  ~DnsThread() override { StopAndWait(); }

  // The addresses, none on failure. A name that is not cached is looked up on the caller's thread, which blocks: this
  // is for clients with a thread of their own. The others use a DnsQuery.
  std::vector<uint32_t> Resolve(const std::string& host);

  // Queues a lookup and returns its id; kNoDnsRequest, and no call, for a name that can never resolve.
  int32_t CreateDnsRequest(const std::string& host, Callback callback);
  // No call is made after this returns. An unknown id is ignored.
  void CancelDnsRequest(int32_t requestId);

  // For tests: servers in place of the built-in HTTP DNS servers, or std::nullopt for those again.
  void SetHttpDnsServers(std::optional<std::vector<platform::Endpoint>> servers);

 private:
  friend class DnsQuery;

  struct DnsRequest {
    int32_t id;
    std::string host;
    Callback callback;
  };

  void ThreadProc();
  bool AnswerFirstRequest();
  std::vector<uint32_t> KnownAddresses(const std::string& host);
  std::vector<uint32_t> DomainResolve(const std::string& host);
  int32_t HttpDnsResolve(const std::string& host, DnsCacheEntry& entry);

  publiclib::TimerBase m_answerTimer{nullptr, 0};  // carries the answers of every DnsQuery to the timer thread

  std::mutex m_dnsLock;               // guards everything below
  std::deque<DnsRequest> m_requests;  // the one being looked up stays in front, where a cancel finds it
  std::map<std::string, DnsCacheEntry> m_mapCache;
  std::optional<std::vector<platform::Endpoint>> m_httpDnsServers;
  int32_t m_nLastRequestId = 0;
};

// One lookup at a time for an owner that must not block. The handler runs on the timer thread under the owner's lock,
// and never once the lookup has been cancelled or replaced or the query destroyed. Every operation takes that lock.
class DnsQuery {
 public:
  using OwnerLock = publiclib::RecursiveLock (*)();  // as TcpLayer::Lock
  using Handler = std::function<void(const DnsAnswer& answer)>;

  DnsQuery(OwnerLock lock, Handler handler) : m_lock(lock), m_handler(std::move(handler)) {}
  DnsQuery(const DnsQuery&) = delete;
  DnsQuery& operator=(const DnsQuery&) = delete;
  ~DnsQuery() { Cancel(); }

  // Replaces any lookup under way. Returns the address when the host is one or is cached. Otherwise the handler gets
  // the answer later, also when the name is refused outright.
  std::optional<uint32_t> Resolve(const std::string& host);
  void Cancel();

  bool IsPending() const;
  // For log lines.
  int32_t RequestId() const;

 private:
  DnsThread& m_dns = DnsThread::Instance();
  const OwnerLock m_lock;
  const Handler m_handler;
  std::shared_ptr<int32_t> m_pRequestId;  // the lookup under way; a posted answer counts only while this lives
};

}  // namespace zrp2p
