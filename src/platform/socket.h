// Non-blocking IPv4 sockets, and waiting on them. Addresses and ports are in host byte order throughout.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr uint32_t kLoopback = 0x7F000001;

struct Endpoint {
  uint32_t ip = 0;
  uint16_t port = 0;

  bool IsSet() const { return ip != 0 && port != 0; }
  auto operator<=>(const Endpoint&) const = default;
};

enum class SocketError {
  None,
  WouldBlock,  // also: interrupted, and a connect that is under way
  TooLarge,    // a datagram did not fit; when receiving, it has been discarded
  AddressInUse,
  AddressNotAvailable,
  FamilyNotSupported,
  Refused,
  Reset,
  Unreachable,
  NotASocket,
  Other,
};

struct SocketResult {
  int32_t count = 0;  // bytes moved, or sockets ready
  SocketError error = SocketError::None;
  int code = 0;  // the system's own number for the error

  bool ok() const { return error == SocketError::None; }
};

// Never blocks, never raises a signal and is never inherited by child processes. The const operations may run on
// several threads at once.
class Socket {
 public:
  enum class Kind { Tcp = 1, Udp = 2 };

  Socket() = default;
  Socket(Socket&& other) noexcept : m_handle(std::exchange(other.m_handle, kClosed)) {}
  Socket& operator=(Socket&& other) noexcept {
    std::swap(m_handle, other.m_handle);
    other.Close();
    return *this;
  }
  ~Socket() { Close(); }

  // Replaces any socket held. A UDP socket does not report "port unreachable" as an error of its own.
  SocketResult Open(Kind kind);
  void Close();
  bool IsOpen() const { return m_handle != kClosed; }
  intptr_t Handle() const { return m_handle; }

  // Closing then resets the connection instead of lingering.
  bool SetAbortiveClose() const;
  // The system may grant less.
  void SetBufferSizes(int32_t receiveBytes, int32_t sendBytes) const;
  // Exclusive: a port that another socket holds is AddressInUse. Port 0 lets the system choose.
  SocketResult Bind(Endpoint local) const;
  Endpoint LocalEndpoint() const;

  SocketResult Listen() const;
  SocketResult Accept(Socket& connection, Endpoint& from) const;
  // WouldBlock means under way: Poll for writing, then ask ConnectResult.
  SocketResult Connect(Endpoint to) const;
  SocketResult ConnectResult() const;
  // Both directions.
  void Shutdown() const;

  SocketResult Send(std::span<const uint8_t> data) const;
  // Success with a count of 0 means that the peer closed.
  SocketResult Recv(std::span<uint8_t> buffer) const;
  SocketResult SendTo(std::span<const uint8_t> data, Endpoint to, int flags = 0) const;
  SocketResult RecvFrom(std::span<uint8_t> buffer, Endpoint& from) const;

 private:
  static constexpr intptr_t kClosed = -1;

  intptr_t m_handle = kClosed;
};

enum class Interest { Read, Write };

struct PollItem {
  const Socket* socket = nullptr;
  Interest interest = Interest::Read;
  // The wanted operation will not block. An error or a close counts, a failed connect too: the operation, or
  // ConnectResult, then tells which.
  bool ready = false;
};

// Waits until an item is ready or the time is over, for any number of sockets. An interruption is a count of 0.
SocketResult Poll(std::span<PollItem> items, int32_t timeoutMs);

// Calls are counted, and come in pairs.
bool StartNetwork();
void StopNetwork();

// Asks the system resolver, which blocks. Nothing when the lookup fails; an empty list when the host has no IPv4
// address.
std::optional<std::vector<uint32_t>> ResolveHost(const std::string& host);
// This machine's first address that is not loopback, 0 when it has none.
uint32_t LocalIp();

}  // namespace platform
