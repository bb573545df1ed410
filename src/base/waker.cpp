#include "base/waker.h"

namespace publiclib {

void Waker::Open() {
  if (m_socket.Open(platform::Socket::Kind::Udp).ok() && m_socket.Bind({platform::kLoopback, 0}).ok()) {
    m_address = m_socket.LocalEndpoint();
  } else {
    Close();
  }
}

void Waker::Signal() const {
  constexpr uint8_t kSignal[] = {0};
  if (IsOpen()) m_socket.SendTo(kSignal, m_address);
}

void Waker::Drain() const {
  // Bounded, since any local program can send to the socket.
  constexpr int kMaxSignals = 64;
  uint8_t signal[1];
  platform::Endpoint from;
  for (int i = 0; i < kMaxSignals && m_socket.RecvFrom(signal, from).ok(); ++i) {
  }
}

}  // namespace publiclib
