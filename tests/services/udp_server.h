// The base of the UDP stand-ins.
#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "services/tcp_server.h"

namespace services {

// Receives on one or more ports of an address from construction on, and throws when it cannot. The destructor waits for
// the handler, so a stand-in makes this its last member.
class UdpServer {
 public:
  // Runs on the server's one thread. Ports are numbered from 0.
  using Handler = std::function<void(size_t port, ByteSpan data, Endpoint from)>;

  // The first port is the address's own; the system chooses the others.
  UdpServer(Endpoint address, size_t portCount, Handler handler);
  ~UdpServer();

  Endpoint Address(size_t port = 0) const { return m_vSockets.at(port).LocalEndpoint(); }
  void Send(size_t port, ByteSpan data, Endpoint to) const { m_vSockets.at(port).SendTo(data, to); }

 private:
  void ReceiveDatagrams();

  const Handler m_handler;
  std::vector<platform::Socket> m_vSockets;
  publiclib::Thread m_thread;
};

}  // namespace services
