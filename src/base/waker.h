#pragma once

#include "platform/socket.h"

namespace publiclib {

// Cuts a platform::Poll short from another thread. It is a loopback datagram socket, because Windows can wait on
// nothing but sockets. The owner keeps Open and Close apart from the other calls.
class Waker {
 public:
  // When this fails the waker stays closed and Signal does nothing.
  void Open();
  void Close() { m_socket.Close(); }
  bool IsOpen() const { return m_socket.IsOpen(); }

  platform::PollItem Item() const { return {&m_socket, platform::Interest::Read}; }
  void Signal() const;
  // Takes back the signals given so far.
  void Drain() const;

 private:
  platform::Socket m_socket;
  platform::Endpoint m_address;
};

}  // namespace publiclib
