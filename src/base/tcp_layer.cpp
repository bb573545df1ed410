#include "base/tcp_layer.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"
#include "base/guarded.h"
#include "base/host_calls.h"
#include "base/singleton.h"

namespace publiclib {

// The socket is closed with the record, so that whoever waits on it or sends through it never meets a reused handle.
struct TcpLinkRecord {
  TcpObserver* observer = nullptr;
  platform::Socket socket;
  TcpState state = TcpState::Created;
  // The connect has failed. The socket is no longer watched and the link ends by its time-out, or at once without one.
  bool refused = false;
  uint64_t activityTime = 0;
  int64_t remainBytes = TcpLayer::kUnknownRemainBytes;
  int32_t connectTimeout = 0;
  int32_t recvTimeout = 0;
  int32_t maxRecvSpeed = 0;
  uint64_t windowStart = 0;
  int64_t windowBytes = 0;

  bool IsReading() const { return state == TcpState::Connected || state == TcpState::Receiving; }
  bool IsThrottled() const {
    if (maxRecvSpeed <= 0) return false;
    const int32_t elapsed = ElapsedMs(windowStart);
    return elapsed > 0 && windowBytes / elapsed * 1000 > maxRecvSpeed;
  }
  bool HasExpired(int32_t timeout) const { return timeout > 0 && ElapsedMs(activityTime) >= timeout; }
};

namespace {

using platform::Interest;
using platform::SocketError;

constexpr int32_t kStepMs = 10;
constexpr size_t kChunkSize = 32768;
constexpr int32_t kSendStepMs = 20;
constexpr int32_t kSendTimeoutMs = 3000;

bool IsAlive(const TcpLinkPtr& link) { return link && link->state != TcpState::Destroyed; }

// A slow handler can keep the thread from a socket for longer than its time-out, although the server has answered.
bool HasData(const TcpLinkRecord& link) {
  platform::PollItem item{&link.socket, Interest::Read};
  return platform::Poll({&item, 1}, 0).count > 0;
}

void FinishConnect(TcpLinkRecord& link) {
  link.refused = !link.socket.ConnectResult().ok();
  if (link.refused) return;
  link.state = TcpState::Connected;
  link.windowStart = GetTickCountMs();
  link.observer->OnConnect(kTcpOk);
}

}  // namespace

TcpLayer& TcpLayer::Instance() { return Singleton<TcpLayer>(); }

TcpLinkPtr TcpLayer::CreateLink(TcpObserver* observer) {
  auto link = std::make_shared<TcpLinkRecord>();
  link->observer = observer;
  if (!link->socket.Open(platform::Socket::Kind::Tcp).ok() || !link->socket.SetAbortiveClose()) return nullptr;
  const std::lock_guard lock(m_layerLock);
  m_vLinks.push_back(link);
  return link;
}

void TcpLayer::DestroyLink(const TcpLinkPtr& link) {
  const std::lock_guard lock(m_layerLock);
  if (!IsAlive(link)) return;
  link->socket.Shutdown();
  link->observer = nullptr;
  link->state = TcpState::Destroyed;
  std::erase(m_vLinks, link);
}

int32_t TcpLayer::Connect(const TcpLinkPtr& link, platform::Endpoint to, int32_t timeoutMs) {
  const std::lock_guard lock(m_layerLock);
  if (!IsAlive(link)) return kTcpNoSocket;
  const platform::SocketResult started = link->socket.Connect(to);
  // A refusal over loopback can come at once; it ends like one that comes later.
  link->refused = started.error == SocketError::Refused;
  if (!started.ok() && started.error != SocketError::WouldBlock && !link->refused) {
    link->state = TcpState::ConnectFailed;
    return kTcpConnectFailed;
  }
  link->state = TcpState::Connecting;
  link->connectTimeout = timeoutMs;
  link->activityTime = GetTickCountMs();
  Wake();
  return kTcpOk;
}

int32_t TcpLayer::Send(const TcpLinkPtr& link, ByteSpan data) {
  if (GetState(link) == TcpState::Destroyed) return -1;
  const uint64_t start = GetTickCountMs();
  size_t sent = 0;
  while (sent < data.size()) {
    const platform::SocketResult result = link->socket.Send(data.subspan(sent));
    if (result.ok()) {
      sent += result.count;
    } else if (result.error == SocketError::WouldBlock) {
      platform::PollItem item{&link->socket, Interest::Write};
      if (ElapsedMs(start) >= kSendTimeoutMs || IsCurrentStopping() || !platform::Poll({&item, 1}, kSendStepMs).ok())
        break;
    } else {
      const std::lock_guard lock(m_layerLock);
      if (IsAlive(link)) link->state = TcpState::SendFailed;
      return -1;
    }
  }
  return static_cast<int32_t>(sent);
}

void TcpLayer::SetRecvTimeout(const TcpLinkPtr& link, int32_t ms) {
  const std::lock_guard lock(m_layerLock);
  if (!IsAlive(link)) return;
  if (!link->IsReading()) Wake();
  link->activityTime = GetTickCountMs();
  link->recvTimeout = ms;
  link->state = ms > 0 ? TcpState::Receiving : TcpState::Connected;
}

void TcpLayer::SetMaxRecvSpeed(const TcpLinkPtr& link, int32_t bytesPerSecond) {
  const std::lock_guard lock(m_layerLock);
  if (!IsAlive(link)) return;
  if (link->IsThrottled()) Wake();
  link->maxRecvSpeed = bytesPerSecond;
  link->windowStart = GetTickCountMs();
  link->windowBytes = 0;
}

void TcpLayer::SetRemainBytes(const TcpLinkPtr& link, int64_t bytes) {
  const std::lock_guard lock(m_layerLock);
  if (IsAlive(link)) link->remainBytes = bytes;
}

TcpState TcpLayer::GetState(const TcpLinkPtr& link) {
  const std::lock_guard lock(m_layerLock);
  return link ? link->state : TcpState::Destroyed;
}

void TcpLayer::ThreadProc() {
  std::puts("TcpLayer ThreadProc() run !!!");
  {
    const std::lock_guard lock(m_layerLock);
    m_waker.Open();
  }
  Bytes buffer(kChunkSize);
  while (!IsStopping()) RunGuarded("the TCP layer", [&] { RunPass(buffer); });
  std::puts("TcpLayer ThreadProc() break !!!");
  CloseAllLinks();
  std::puts("TcpLayer ThreadProc() exit !!!");
}

void TcpLayer::RunPass(Bytes& buffer) {
  WaitSet set = BuildFdSets();
  if (set.links.empty()) {
    Wait(set.hasDeadline ? kStepMs : kForever);
  } else if (platform::Poll(set.items, kStepMs).ok()) {
    // What the events start that may take long runs once the layer's lock is free again.
    const UnlockedWorkScope unlockedWork;
    HandleEvents(set, buffer);
  } else {
    HandleSelectError(set);
    Wait(kStepMs);
  }
  CheckTimeout();
}

TcpLayer::WaitSet TcpLayer::BuildFdSets() {
  const std::lock_guard lock(m_layerLock);
  WaitSet set;
  for (const TcpLinkPtr& link : m_vLinks) {
    const bool connecting = link->state == TcpState::Connecting;
    if (!connecting && !link->IsReading()) continue;
    set.hasDeadline = true;
    if (!connecting && link->IsThrottled()) {
      // The silence is ours, not the server's.
      link->activityTime = GetTickCountMs();
    } else if (!link->refused) {
      set.links.push_back(link);
      set.items.push_back({&link->socket, connecting ? Interest::Write : Interest::Read});
    }
  }
  if (m_waker.IsOpen()) set.items.push_back(m_waker.Item());
  return set;
}

void TcpLayer::HandleEvents(const WaitSet& set, Bytes& buffer) {
  const std::lock_guard lock(m_layerLock);
  if (m_waker.IsOpen() && set.items.back().ready) m_waker.Drain();
  for (size_t i = 0; i < set.links.size(); ++i) {
    TcpLinkRecord& link = *set.links[i];
    if (!set.items[i].ready) continue;
    if (set.items[i].interest == Interest::Write) {
      if (link.state == TcpState::Connecting) FinishConnect(link);
    } else if (link.IsReading()) {
      RecvData(link, buffer);
    }
  }
}

// The wait does not say which socket broke it, so each is tried alone.
void TcpLayer::HandleSelectError(const WaitSet& set) {
  const std::lock_guard lock(m_layerLock);
  for (size_t i = 0; i < set.links.size(); ++i) {
    platform::PollItem item = set.items[i];
    if (!IsAlive(set.links[i]) || platform::Poll({&item, 1}, 0).ok()) continue;
    set.links[i]->state = TcpState::SocketError;
    set.links[i]->observer->OnError(kTcpWaitFailed);
  }
}

void TcpLayer::RecvData(TcpLinkRecord& link, Bytes& buffer) {
  const platform::SocketResult result = link.socket.Recv(buffer);
  if (result.error == SocketError::WouldBlock) return;
  if (!result.ok()) {
    link.state = TcpState::RecvFailed;
    link.observer->OnError(kTcpRecvFailed);
  } else if (result.count == 0) {
    link.state = TcpState::ClosedByPeer;
    link.observer->OnClose();
  } else {
    link.activityTime = GetTickCountMs();
    link.windowBytes += result.count;
    link.remainBytes = std::max<int64_t>(link.remainBytes - result.count, 0);
    if (link.remainBytes == 0) link.state = TcpState::AllReceived;
    link.observer->OnRecv(kTcpOk, ByteSpan(buffer).first(result.count));
  }
}

void TcpLayer::CheckTimeout() {
  const std::lock_guard lock(m_layerLock);
  // A copy, because handlers create and destroy links.
  for (const TcpLinkPtr& link : std::vector(m_vLinks)) {
    // Without a time-out, a refused connect would wait for ever.
    const bool refusedForGood = link->refused && link->connectTimeout <= 0;
    if (link->state == TcpState::Connecting && (refusedForGood || link->HasExpired(link->connectTimeout))) {
      link->state = TcpState::TimedOut;
      link->observer->OnConnect(kTcpConnectTimeout);
    } else if (link->state == TcpState::Receiving && link->remainBytes > 0 && link->HasExpired(link->recvTimeout) &&
               !HasData(*link)) {
      link->state = TcpState::TimedOut;
      link->observer->OnRecv(kTcpRecvTimeout, {});
    }
  }
}

void TcpLayer::CloseAllLinks() {
  const std::lock_guard lock(m_layerLock);
  for (const TcpLinkPtr& link : std::vector(m_vLinks)) DestroyLink(link);
  m_waker.Close();
}

// The thread sleeps on its event while no socket is watched, and in Poll otherwise.
void TcpLayer::Wake() {
  if (Current() == this) return;
  m_waker.Signal();
  Notify();
}

}  // namespace publiclib
