/*
 * Carries out socket calls, waiting and address lookup for IPv4 on Linux. The result of a call
 * goes through FromCount or FromCode, and Classify sorts the errno value into a SocketError while
 * the raw number stays in SocketResult::code. Address and IpOf convert between host byte order and
 * the network order of the system calls. Connect does not wait for the peer: a caller goes on to
 * Poll for writing and then to ConnectResult.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform {
namespace {

SocketError Classify(int code) {
  switch (code) {
    case 0: return SocketError::None;
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a case of its own would not compile.
    case EAGAIN:
    case EINPROGRESS:
    case EINTR: return SocketError::WouldBlock;
    case EMSGSIZE: return SocketError::TooLarge;
    case EADDRINUSE: return SocketError::AddressInUse;
    case EADDRNOTAVAIL: return SocketError::AddressNotAvailable;
    case EAFNOSUPPORT: return SocketError::FamilyNotSupported;
    case ECONNREFUSED: return SocketError::Refused;
    case ECONNRESET:
    case EPIPE: return SocketError::Reset;
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH: return SocketError::Unreachable;
    case EBADF:
    case ENOTSOCK: return SocketError::NotASocket;
    default: return SocketError::Other;
  }
}

SocketResult FromCode(int code) { return {0, Classify(code), code}; }

// Callers wrap the system call directly, so that nothing overwrites errno before it is read here.
// A plain 0, as from bind or listen, becomes success with a count of 0.
SocketResult FromCount(ssize_t count) {
  return count < 0 ? FromCode(errno) : SocketResult{static_cast<int32_t>(count)};
}

// An address in the form that the socket calls take and fill.
struct Address {
  sockaddr_in in{};
  // Goes both ways: the system reads it as the room available and overwrites it with the length of
  // the address it stored.
  socklen_t length = sizeof(sockaddr_in);

  Address() = default;
  explicit Address(Endpoint endpoint) {
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(endpoint.ip);
    in.sin_port = htons(endpoint.port);
  }
  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&in); }
  Endpoint ToEndpoint() const { return {ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)}; }
};

uint32_t IpOf(const sockaddr* address) { return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr); }

int Fd(const Socket* socket) { return static_cast<int>(socket->Handle()); }

template <class Value>
bool SetOption(const Socket* socket, int name, Value value) {
  return setsockopt(Fd(socket), SOL_SOCKET, name, &value, sizeof(value)) == 0;
}

}  // namespace

SocketResult Socket::Open(Kind kind) {
  Close();
  // Setting both flags in the call itself leaves no moment in which another thread's fork and exec
  // could inherit the descriptor.
  m_handle = socket(AF_INET, (kind == Kind::Tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  return FromCode(IsOpen() ? 0 : errno);
}

void Socket::Close() {
  if (IsOpen()) close(Fd(this));
  m_handle = kClosed;
}

// Lingering switched on with a time of 0 makes close drop unsent data and reset the TCP
// connection.
bool Socket::SetAbortiveClose() const { return SetOption(this, SO_LINGER, linger{1, 0}); }

void Socket::SetBufferSizes(int32_t receiveBytes, int32_t sendBytes) const {
  SetOption(this, SO_RCVBUF, receiveBytes);
  SetOption(this, SO_SNDBUF, sendBytes);
}

SocketResult Socket::Bind(Endpoint local) const {
  Address address(local);
  return FromCount(bind(Fd(this), address.Raw(), address.length));
}

Endpoint Socket::LocalEndpoint() const {
  Address address;
  // If this fails, the address stays zero and the caller gets an Endpoint for which IsSet is
  // false.
  getsockname(Fd(this), address.Raw(), &address.length);
  return address.ToEndpoint();
}

SocketResult Socket::Listen() const { return FromCount(listen(Fd(this), SOMAXCONN)); }

SocketResult Socket::Accept(Socket& connection, Endpoint& from) const {
  connection.Close();
  Address address;
  // On Linux an accepted socket does not take over the listener's non-blocking flag, so both flags
  // are given again.
  connection.m_handle = accept4(Fd(this), address.Raw(), &address.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  // Makes no system call, so the errno of accept4 is still intact below.
  from = address.ToEndpoint();
  return FromCode(connection.IsOpen() ? 0 : errno);
}

SocketResult Socket::Connect(Endpoint to) const {
  Address address(to);
  return FromCount(connect(Fd(this), address.Raw(), address.length));
}

SocketResult Socket::ConnectResult() const {
  int code = 0;
  socklen_t length = sizeof(code);
  // Reading SO_ERROR also clears it, so a failed connect is told once. errno counts only when
  // getsockopt itself fails.
  return FromCode(getsockopt(Fd(this), SOL_SOCKET, SO_ERROR, &code, &length) == 0 ? code : errno);
}

void Socket::Shutdown() const { shutdown(Fd(this), SHUT_RDWR); }

SocketResult Socket::Send(std::span<const uint8_t> data) const {
  // Without MSG_NOSIGNAL, sending on a connection that is already closed would raise SIGPIPE,
  // which ends the process by default. This way it is EPIPE, reported as Reset.
  return FromCount(send(Fd(this), data.data(), data.size(), MSG_NOSIGNAL));
}

SocketResult Socket::Recv(std::span<uint8_t> buffer) const {
  return FromCount(recv(Fd(this), buffer.data(), buffer.size(), 0));
}

SocketResult Socket::SendTo(std::span<const uint8_t> data, Endpoint to, int flags) const {
  Address address(to);
  return FromCount(sendto(Fd(this), data.data(), data.size(), flags | MSG_NOSIGNAL, address.Raw(), address.length));
}

SocketResult Socket::RecvFrom(std::span<uint8_t> buffer, Endpoint& from) const {
  Address address;
  // Linux cuts a long datagram silently; MSG_TRUNC makes it tell the true length.
  const ssize_t count = recvfrom(Fd(this), buffer.data(), buffer.size(), MSG_TRUNC, address.Raw(), &address.length);
  from = address.ToEndpoint();
  // A 1500-byte datagram read into 1200 bytes returns 1500 and becomes TooLarge.
  return count > static_cast<ssize_t>(buffer.size()) ? FromCode(EMSGSIZE) : FromCount(count);
}

SocketResult Poll(std::span<PollItem> items, int32_t timeoutMs) {
  std::vector<pollfd> fds;
  fds.reserve(items.size());
  for (const PollItem& item : items) {
    fds.push_back({Fd(item.socket), static_cast<short>(item.interest == Interest::Read ? POLLIN : POLLOUT), 0});
  }
  const SocketResult result = FromCount(poll(fds.data(), fds.size(), timeoutMs));
  // fds[i] belongs to items[i]. Errors and hang-ups appear in revents without being asked for, so
  // they make an item ready too. After a failed poll no item is ready.
  for (size_t i = 0; i < items.size(); ++i) items[i].ready = result.ok() && fds[i].revents != 0;
  // An interrupted poll arrives as WouldBlock and turns into success with a count of 0. The wait
  // is not resumed, so it can end before `timeoutMs`.
  return result.error == SocketError::WouldBlock ? SocketResult{} : result;
}

bool StartNetwork() { return true; }

void StopNetwork() {}

std::optional<std::vector<uint32_t>> ResolveHost(const std::string& host) {
  addrinfo hints{};
  // Asking for every family lets the lookup of a host with only IPv6 addresses succeed, which
  // gives an empty list and not nullopt.
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list each address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(list, freeaddrinfo);

  std::vector<uint32_t> addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET) addresses.push_back(IpOf(entry->ai_addr));
  }
  return addresses;
}

// The host name of a Linux machine usually resolves to loopback, so the interfaces are asked.
uint32_t LocalIp() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return 0;
  const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Equal to IFF_UP only if the interface is up and the loopback bit is clear.
    const bool usable = (entry->ifa_flags & (IFF_UP | IFF_LOOPBACK)) == IFF_UP;
    // An interface without an address has a null ifa_addr.
    if (usable && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) return IpOf(entry->ifa_addr);
  }
  return 0;
}

}  // namespace platform
