#include "base/udp_service.h"

#include <array>
#include <cstdio>

#include "base/guarded.h"
#include "base/host_calls.h"
#include "base/singleton.h"

namespace publiclib {
namespace {

using platform::SocketError;

constexpr uint16_t kFirstPort = 1863;
constexpr uint16_t kPortCount = 1000;
constexpr int32_t kReceiveBufferBytes = 4 << 20;
constexpr int32_t kSendBufferBytes = 1 << 20;
constexpr int32_t kStepMs = 100;

// The port that was bound, 0 when all are taken.
uint16_t BindPort(const platform::Socket& socket) {
  for (uint16_t port = kFirstPort; port < kFirstPort + kPortCount; ++port) {
    if (socket.Bind({0, port}).ok()) return port;
  }
  return 0;
}

// What a stranger can cause must not cost the socket.
bool IsCausedBySender(SocketError error) {
  return error == SocketError::TooLarge || error == SocketError::Refused || error == SocketError::Reset ||
         error == SocketError::Unreachable;
}

}  // namespace

UdpService& UdpService::Instance() { return Singleton<UdpService>(); }

bool UdpService::CreateSocket() {
  SetSocket(nullptr);
  m_nBoundPort = 0;
  auto socket = std::make_shared<platform::Socket>();
  if (!socket->Open(platform::Socket::Kind::Udp).ok()) return false;
  socket->SetBufferSizes(kReceiveBufferBytes, kSendBufferBytes);
  m_nBoundPort = BindPort(*socket);
  SetSocket(std::move(socket));
  return m_nBoundPort != 0;
}

void UdpService::Close() {
  Stop();
  // An empty datagram ends the thread's wait at once.
  if (const SocketPtr socket = CurrentSocket(); socket && m_nBoundPort != 0) {
    socket->SendTo({}, {platform::kLoopback, m_nBoundPort});
  }
  StopAndWait();
  const std::lock_guard lock(m_sessionLock);
  m_mapSessions.clear();
  SetSocket(nullptr);
}

int32_t UdpService::SendTo(ByteSpan data, UdpKey to, int flags) {
  const SocketPtr socket = CurrentSocket();
  if (!socket || data.empty() || !to.IsSet()) return -1;
  const platform::SocketResult result = socket->SendTo(data, to, flags);
  return result.ok() ? result.count : -1;
}

void UdpService::RegisterSession(UdpKey key, IUdpSession* session) {
  const std::lock_guard lock(m_sessionLock);
  m_mapSessions[key] = session;
}

void UdpService::UnregisterSession(UdpKey key, const IUdpSession* session) {
  const std::lock_guard lock(m_sessionLock);
  const auto found = m_mapSessions.find(key);
  if (found != m_mapSessions.end() && found->second == session) m_mapSessions.erase(found);
}

void UdpService::DispatchData(ByteSpan data, UdpKey from) {
  const HostCallScope hostCalls;
  const std::lock_guard lock(m_sessionLock);
  const auto found = m_mapSessions.find(from);
  if (found == m_mapSessions.end()) return DispatchUnclaimed(data, from);
  found->second->OnRecv(data, from);
}

void UdpService::DispatchUnclaimed(ByteSpan data, UdpKey from) {
  const std::lock_guard lock(m_sessionLock);
  const auto found = m_mapSessions.find(UdpKey{});
  if (found != m_mapSessions.end()) found->second->OnRecv(data, from);
}

UdpService::SocketPtr UdpService::CurrentSocket() {
  const std::lock_guard lock(m_socketLock);
  return m_pSocket;
}

void UdpService::SetSocket(SocketPtr socket) {
  const std::lock_guard lock(m_socketLock);
  m_pSocket = std::move(socket);
}

void UdpService::ThreadProc() {
  std::puts("UdpService ThreadProc() run !!!");
  while (!IsStopping()) {
    RunGuarded("the UDP service", [this] {
      if (const platform::SocketResult result = RecvData(); !result.ok()) OnSocketError(result.code);
    });
  }
  std::puts("UdpService ThreadProc() break !!!");
  std::puts("UdpService ThreadProc() exit !!!");
}

// Handles one datagram, or waits one step for it. The result is a failure only when the socket itself is broken.
platform::SocketResult UdpService::RecvData() {
  const SocketPtr socket = CurrentSocket();
  if (!socket || m_nBoundPort == 0) return {0, SocketError::NotASocket};

  std::array<uint8_t, kMaxDatagram> buffer;
  UdpKey from;
  const platform::SocketResult result = socket->RecvFrom(buffer, from);
  if (result.error == SocketError::WouldBlock) {
    platform::PollItem item{socket.get(), platform::Interest::Read};
    const platform::SocketResult waited = platform::Poll({&item, 1}, kStepMs);
    if (waited.error == SocketError::NotASocket) return waited;
    if (!waited.ok()) Wait(kStepMs);
    return {};
  }
  if (result.count > 0) DispatchData(ByteSpan(buffer).first(result.count), from);
  return IsCausedBySender(result.error) ? platform::SocketResult{} : result;
}

void UdpService::OnSocketError(int32_t code) {
  {
    const std::lock_guard lock(m_sessionLock);
    // A copy, because handlers register and unregister sessions.
    for (const auto& [key, session] : std::map(m_mapSessions)) {
      const auto current = m_mapSessions.find(key);
      if (current != m_mapSessions.end() && current->second == session) session->OnError(code);
    }
  }
  CreateSocket();
  // A failure that persists must not make the thread spin.
  Wait(kStepMs);
}

}  // namespace publiclib
