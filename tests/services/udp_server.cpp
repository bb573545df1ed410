#include "services/udp_server.h"

#include <stdexcept>

namespace services {
namespace {

constexpr int32_t kStepMs = 100;
constexpr int32_t kBufferBytes = 1 << 20;
constexpr size_t kLargestDatagram = 65536;

}  // namespace

UdpServer::UdpServer(Endpoint address, size_t portCount, Handler handler)
    : m_handler(std::move(handler)), m_vSockets(portCount) {
  for (platform::Socket& socket : m_vSockets) {
    if (!socket.Open(platform::Socket::Kind::Udp).ok() || !socket.Bind(address).ok()) {
      throw std::runtime_error("cannot receive on " + ToString(address));
    }
    socket.SetBufferSizes(kBufferBytes, kBufferBytes);
    address.port = 0;
  }
  m_thread.Start([this] { ReceiveDatagrams(); });
}

UdpServer::~UdpServer() {
  m_thread.Stop();
  // An empty datagram ends the thread's wait at once.
  Send(0, {}, Address());
  m_thread.StopAndWait();
}

void UdpServer::ReceiveDatagrams() {
  std::vector<platform::PollItem> items;
  for (const platform::Socket& socket : m_vSockets) items.push_back({&socket, platform::Interest::Read});
  Bytes buffer(kLargestDatagram);
  while (!m_thread.IsStopping()) {
    if (!platform::Poll(items, kStepMs).ok()) m_thread.Wait(kStepMs);
    for (size_t port = 0; port < items.size(); ++port) {
      Endpoint from;
      const int32_t size = items[port].ready ? m_vSockets[port].RecvFrom(buffer, from).count : 0;
      if (size > 0) m_handler(port, ByteSpan(buffer).first(size), from);
    }
  }
}

}  // namespace services
