/*
 * Sends each snapshot over loopback TCP as a 32-bit little-endian length followed by the encoded
 * body. Bytes that the socket does not take wait in m_unsent and must leave before another
 * snapshot is queued.
 */
#include "engine/diagnostic_feed.h"

#include <algorithm>

#include "base/singleton.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

constexpr int32_t kConnectTimeoutMs = 10;

}  // namespace

DiagnosticFeed& DiagnosticFeed::Instance() { return publiclib::Singleton<DiagnosticFeed>(); }

DiagnosticFeed::DiagnosticFeed(std::string eventName, uint16_t port)
    : m_event(std::move(eventName)), m_tool{platform::kLoopback, port} {}

bool DiagnosticFeed::Ready() {
  if (!m_event.IsSignalled()) return false;
  // The tool never sends, so anything to read means that it has gone.
  if (m_socket.IsReady() && !m_socket.WaitReadable(0)) return true;
  // Also drops the unsent rest, so that a new connection does not begin in the middle of a
  // message.
  Close();
  return m_socket.Create(SimpleSocket::Kind::Tcp) && m_socket.Connect(m_tool, kConnectTimeoutMs);
}

void DiagnosticFeed::Send(const DiagnosticSnapshot& snapshot) {
  if (!Ready() || !Flush()) return;
  const Bytes body = kor::Encode(snapshot);
  AppendLittleEndian(m_unsent, static_cast<uint32_t>(body.size()));
  m_unsent.insert(m_unsent.end(), body.begin(), body.end());
  Flush();
}

void DiagnosticFeed::Close() {
  m_socket.Close();
  m_unsent.clear();
}

bool DiagnosticFeed::Flush() {
  // A negative result of SendAll counts as 0 bytes, so a failure erases nothing.
  m_unsent.erase(m_unsent.begin(), m_unsent.begin() + std::max(m_socket.SendAll(m_unsent), 0));
  return m_unsent.empty();
}

}  // namespace zrp2p
