#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "platform/socket.h"

// A socket for the few exchanges that block a thread of their own. It belongs to one owner, is not locked and never
// writes the log.
class SimpleSocket {
 public:
  using Kind = platform::Socket::Kind;

  // Replaces any socket held.
  bool Create(Kind kind);
  // A wait also ends, as a failure, when the calling library thread is told to stop.
  bool Connect(platform::Endpoint to, int32_t timeoutMs);
  // The bytes sent, fewer than asked when the socket failed or would have blocked; -1 without a socket.
  int32_t SendAll(ByteSpan data);
  // True when data or a close is waiting. Ends early as Connect does.
  bool WaitReadable(int32_t timeoutMs);
  // The bytes received, 0 when the peer closed, -1 on an error.
  int32_t Recv(MutableByteSpan buffer);
  void Close();

  // Whether the socket can carry data: a connected TCP socket, or any UDP socket.
  bool IsReady() const { return m_bReady; }

 private:
  bool Wait(platform::Interest interest, int32_t timeoutMs);

  platform::Socket m_socket;
  Kind m_kind = Kind::Tcp;
  bool m_bReady = false;
};

namespace zrp2p {

// This machine's IPv4 address, kept after the first success; 0 while it has none.
uint32_t LocalIpLookup();

}  // namespace zrp2p
