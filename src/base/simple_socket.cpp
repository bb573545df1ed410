#include "base/simple_socket.h"

#include <algorithm>
#include <atomic>

#include "base/clock.h"
#include "base/thread.h"

bool SimpleSocket::Create(Kind kind) {
  Close();
  m_kind = kind;
  if (!m_socket.Open(kind).ok()) return false;
  m_bReady = kind == Kind::Udp;
  return m_bReady || m_socket.SetAbortiveClose();
}

bool SimpleSocket::Connect(platform::Endpoint to, int32_t timeoutMs) {
  if (!m_socket.IsOpen()) return false;
  if (m_kind == Kind::Udp) return true;
  const platform::SocketResult started = m_socket.Connect(to);
  m_bReady = started.ok() || (started.error == platform::SocketError::WouldBlock &&
                              Wait(platform::Interest::Write, timeoutMs) && m_socket.ConnectResult().ok());
  return m_bReady;
}

int32_t SimpleSocket::SendAll(ByteSpan data) {
  if (!m_socket.IsOpen()) return -1;
  size_t sent = 0;
  while (sent < data.size()) {
    const int32_t count = m_socket.Send(data.subspan(sent)).count;
    if (count < 1) break;
    sent += count;
  }
  return static_cast<int32_t>(sent);
}

bool SimpleSocket::WaitReadable(int32_t timeoutMs) {
  return m_socket.IsOpen() && Wait(platform::Interest::Read, timeoutMs);
}

int32_t SimpleSocket::Recv(MutableByteSpan buffer) {
  const platform::SocketResult result = m_socket.Recv(buffer);
  return result.ok() ? result.count : -1;
}

void SimpleSocket::Close() {
  if (m_socket.IsOpen()) m_socket.Shutdown();
  m_socket.Close();
  m_bReady = false;
}

// Waits in steps, so that ZRP2P_Uninit is not held up by a silent server.
bool SimpleSocket::Wait(platform::Interest interest, int32_t timeoutMs) {
  constexpr int32_t kStepMs = 50;
  const uint64_t start = GetTickCountMs();
  platform::PollItem item{&m_socket, interest};
  for (int32_t left = std::max(timeoutMs, 0);;) {
    if (!platform::Poll({&item, 1}, std::min(left, kStepMs)).ok()) return false;
    if (item.ready) return true;
    left = std::max(timeoutMs, 0) - ElapsedMs(start);
    if (left <= 0 || publiclib::Thread::IsCurrentStopping()) return false;
  }
}

uint32_t zrp2p::LocalIpLookup() {
  static std::atomic<uint32_t> cached = 0;
  if (cached == 0) cached = platform::LocalIp();
  return cached;
}
