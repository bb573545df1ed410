#include "services/tcp_server.h"

#include <array>
#include <chrono>
#include <future>
#include <list>
#include <stdexcept>
#include <thread>

#include "base/strings.h"

namespace services {
namespace {

using platform::Interest;
using platform::SocketError;

// How soon a waiting thread notices that its server stops.
constexpr int32_t kStepMs = 10;

}  // namespace

std::string ToString(Endpoint endpoint) { return zrp2p::IpToString(endpoint.ip) + ":" + std::to_string(endpoint.port); }

std::string ServerSettings(const char* name, Endpoint server) {
  return Format(R"("%sHost":"%s","%sPort":%u)", name, zrp2p::IpToString(server.ip).c_str(), name, server.port);
}

bool Connection::Send(ByteSpan data) {
  while (!data.empty()) {
    const platform::SocketResult result = m_socket.Send(data);
    if (result.ok()) {
      data = data.subspan(result.count);
    } else if (result.error != SocketError::WouldBlock || !Wait(Interest::Write)) {
      return false;
    }
  }
  return true;
}

bool Connection::Receive() {
  std::array<uint8_t, 32768> buffer;
  while (Wait(Interest::Read)) {
    const platform::SocketResult result = m_socket.Recv(buffer);
    if (result.error == SocketError::WouldBlock) continue;
    if (!result.ok() || result.count == 0) return false;
    m_strReceived += AsText(ByteSpan(buffer).first(result.count));
    return true;
  }
  return false;
}

bool Connection::SendPacket(CVideoPacket packet) {
  return packet.encode() == CVideoPacket::kOk && Send(packet.frame());
}

std::optional<CVideoPacket> Connection::ReceivePacket() {
  size_t length = 0;
  while ((length = CVideoPacket::WholeFrameLength(AsBytes(m_strReceived))) == 0) {
    if (m_strReceived.size() > CVideoPacket::kMaxFrameSize || !Receive()) return std::nullopt;
  }
  CVideoPacket packet;
  packet.setRawData(AsBytes(m_strReceived).first(length));
  m_strReceived.erase(0, length);
  if (packet.decode() != CVideoPacket::kOk) return std::nullopt;
  return packet;
}

bool Connection::Pause(int32_t ms) const {
  for (; ms > 0 && !m_server.IsStopping(); ms -= kStepMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, kStepMs)));
  }
  return !m_server.IsStopping();
}

bool Connection::Wait(Interest interest) const {
  platform::PollItem item{&m_socket, interest};
  while (!m_server.IsStopping() && platform::Poll({&item, 1}, kStepMs).ok()) {
    if (item.ready) return true;
  }
  return false;
}

TcpServer::TcpServer(Endpoint address, Handler handler) : m_handler(std::move(handler)) {
  platform::StartNetwork();
  if (!m_listener.Open(platform::Socket::Kind::Tcp).ok() || !m_listener.Bind(address).ok() ||
      !m_listener.Listen().ok()) {
    throw std::runtime_error("cannot listen on " + ToString(address));
  }
  m_address = m_listener.LocalEndpoint();
  m_thread.Start([this] { AcceptConnections(); });
}

TcpServer::~TcpServer() {
  m_thread.StopAndWait();
  m_listener.Close();
  platform::StopNetwork();
}

void TcpServer::AcceptConnections() {
  const auto serve = [this](platform::Socket socket, Endpoint peer) {
    {
      Connection connection(std::move(socket), peer, m_thread);
      m_handler(connection);
    }
    --m_nOpen;
  };
  // Destroying one of these waits for its thread.
  std::list<std::future<void>> handlers;
  while (!m_thread.IsStopping()) {
    handlers.remove_if([](auto& done) { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    platform::PollItem item{&m_listener, Interest::Read};
    platform::Socket socket;
    Endpoint peer;
    if (platform::Poll({&item, 1}, kStepMs).count < 1 || !m_listener.Accept(socket, peer).ok()) continue;
    ++m_nOpen;
    ++m_nAccepted;
    handlers.push_back(std::async(std::launch::async, serve, std::move(socket), peer));
  }
}

}  // namespace services
