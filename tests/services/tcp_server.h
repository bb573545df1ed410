// The base of the TCP stand-ins. They stand in for services outside the library, in tests, the demo and the benchmarks,
// and go by real time whatever clock the library has.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/thread.h"
#include "platform/socket.h"
#include "wire/video_packet.h"

namespace services {

using platform::Endpoint;

// Loopback, on a port that the system chooses.
inline constexpr Endpoint kAnyLoopbackPort{platform::kLoopback, 0};

// "address:port".
std::string ToString(Endpoint endpoint);
// The settings NAMEHost and NAMEPort, as members of a JSON object.
std::string ServerSettings(const char* name, Endpoint server);

// One accepted connection. Its operations block, and fail once the client has gone or the server stops.
class Connection {
 public:
  Connection(platform::Socket socket, Endpoint peer, const publiclib::Thread& server)
      : m_socket(std::move(socket)), m_peer(peer), m_server(server) {}

  bool Send(ByteSpan data);
  // Appends what arrives next to Received.
  bool Receive();
  // The bytes that no one has taken yet.
  std::string& Received() { return m_strReceived; }

  bool SendPacket(CVideoPacket packet);
  // Nothing also for a frame that does not decode.
  std::optional<CVideoPacket> ReceivePacket();

  bool Pause(int32_t ms) const;
  // The end of the connection becomes a reset.
  void ResetOnClose() const { m_socket.SetAbortiveClose(); }
  Endpoint Peer() const { return m_peer; }

 private:
  bool Wait(platform::Interest interest) const;

  platform::Socket m_socket;
  const Endpoint m_peer;
  const publiclib::Thread& m_server;
  std::string m_strReceived;
};

// Listens from construction on, and throws when it cannot. Each connection is given to the handler on a thread of its
// own and is closed when that returns. The destructor waits for the handlers, so a stand-in makes this its last member.
class TcpServer {
 public:
  using Handler = std::function<void(Connection& connection)>;

  TcpServer(Endpoint address, Handler handler);
  ~TcpServer();

  Endpoint Address() const { return m_address; }
  // Accepted so far, and still being served.
  int ConnectionCount() const { return m_nAccepted; }
  int OpenConnectionCount() const { return m_nOpen; }

 private:
  void AcceptConnections();

  const Handler m_handler;
  platform::Socket m_listener;
  Endpoint m_address;
  std::atomic<int> m_nAccepted = 0;
  std::atomic<int> m_nOpen = 0;
  publiclib::Thread m_thread;
};

}  // namespace services
