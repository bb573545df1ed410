/*
 * Wraps Winsock for non-blocking IPv4 TCP and UDP sockets, and looks up host names. StartNetwork
 * must succeed before the other calls. Open and Accept pass a new handle through Prepare, which
 * makes it non-blocking or closes it. The transfer calls then turn their return value into a
 * SocketResult with FromCount, which keeps the raw Winsock code beside its portable class.
 * Addresses and ports are in host byte order outside and in network order inside Address. A
 * connection runs through Connect, Poll for writing, then ConnectResult.
 */
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// SIO_UDP_CONNRESET and SIO_UDP_NETRESET: whether "port unreachable" and "time exceeded" fail the next receive.
constexpr DWORD kIcmpReports[] = {_WSAIOW(IOC_VENDOR, 12), _WSAIOW(IOC_VENDOR, 15)};

// A connect on a non-blocking socket fails with WSAEWOULDBLOCK while it is under way, so a started
// connection is reported as WouldBlock, as is an interrupted call.
SocketError Classify(int code) {
  switch (code) {
    case 0: return SocketError::None;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
    case WSAEINTR: return SocketError::WouldBlock;
    case WSAEMSGSIZE: return SocketError::TooLarge;
    case WSAEADDRINUSE: return SocketError::AddressInUse;
    case WSAEADDRNOTAVAIL: return SocketError::AddressNotAvailable;
    case WSAEAFNOSUPPORT: return SocketError::FamilyNotSupported;
    case WSAECONNREFUSED: return SocketError::Refused;
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAENETRESET:
    case WSAESHUTDOWN: return SocketError::Reset;
    case WSAEHOSTDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH: return SocketError::Unreachable;
    case WSAEBADF:
    case WSAENOTSOCK: return SocketError::NotASocket;
    default: return SocketError::Other;
  }
}

SocketResult FromCode(int code) { return {0, Classify(code), code}; }

// Winsock signals failure with -1 and leaves the reason in the thread's last error, so no other
// Winsock call may come between the call and this one.
SocketResult FromCount(int count) { return count < 0 ? FromCode(WSAGetLastError()) : SocketResult{count}; }

// An address in the form that the socket calls take and fill.
struct Address {
  sockaddr_in in{};
  // The calls that fill an address read this as the room available and write back the size used.
  int length = sizeof(sockaddr_in);

  explicit Address(Endpoint endpoint = {}) : in{AF_INET, htons(endpoint.port)} {
    in.sin_addr.s_addr = htonl(endpoint.ip);
  }
  sockaddr* Raw() { return reinterpret_cast<sockaddr*>(&in); }
  Endpoint ToEndpoint() const { return {ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)}; }
};

SOCKET Native(const Socket* socket) { return static_cast<SOCKET>(socket->Handle()); }

char* Chars(std::span<uint8_t> bytes) { return reinterpret_cast<char*>(bytes.data()); }
const char* Chars(std::span<const uint8_t> bytes) { return reinterpret_cast<const char*>(bytes.data()); }
// The calls take an int, so a span of 3 GiB is cut to 2147483647 bytes and the count in the result
// shows how much went through.
int Length(std::span<const uint8_t> bytes) { return static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX)); }

// The size passed on is that of the value's type, so a flag has to be a four-byte BOOL, not a
// bool.
template <class Value>
bool SetOption(const Socket* socket, int name, Value value) {
  return setsockopt(Native(socket), SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof(value)) == 0;
}

// Gives a socket that was just made the properties that the header promises, or closes it.
SocketResult Prepare(Socket& socket, Socket::Kind kind) {
  u_long nonBlocking = 1;
  if (!socket.IsOpen() || ioctlsocket(Native(&socket), FIONBIO, &nonBlocking) != 0) {
    // The code is read before Close, whose closesocket could replace it. For a handle that was
    // never made it is still the error of the call that should have made it.
    const SocketResult failure = FromCode(WSAGetLastError());
    socket.Close();
    return failure;
  }
  // Covers accepted sockets and those opened without the no-inherit flag. A failure here leaves
  // the socket usable and is ignored.
  SetHandleInformation(reinterpret_cast<HANDLE>(socket.Handle()), HANDLE_FLAG_INHERIT, 0);
  if (kind == Socket::Kind::Tcp) {
    // Urgent data would otherwise stay in select's exception set for ever.
    SetOption(&socket, SO_OOBINLINE, BOOL{TRUE});
    return {};
  }
  // Switches both reports off, so that one unreachable peer does not fail a receive meant for the
  // others. A refusal is ignored.
  for (const DWORD report : kIcmpReports) {
    BOOL enabled = FALSE;
    DWORD returned = 0;
    WSAIoctl(Native(&socket), report, &enabled, sizeof(enabled), nullptr, 0, &returned, nullptr, nullptr);
  }
  return {};
}

// An fd_set of any size. Winsock goes by the count at its start; only the macros stop at 64.
class SocketSet {
 public:
  // Adding sockets 7 and 9 gives {2, 7, 9}. Growth can move the storage, so Raw is called only
  // after the last Add.
  void Add(SOCKET socket) {
    m_vSlots.push_back(socket);
    ++m_vSlots[0];
  }
  bool IsEmpty() const { return m_vSlots[0] == 0; }
  bool Contains(SOCKET socket) const {
    // select rewrites the set in place and lowers the count; slots beyond it may hold stale
    // sockets and must not be searched.
    const auto sockets = std::span(m_vSlots).subspan(1, m_vSlots[0]);
    return std::ranges::find(sockets, socket) != sockets.end();
  }
  // select takes null for a set that is not wanted.
  fd_set* Raw() { return IsEmpty() ? nullptr : reinterpret_cast<fd_set*>(m_vSlots.data()); }

 private:
  // The cast in Raw needs the array to start at slot 1. On 64-bit Windows the count fills the low
  // half of slot 0 and padding the rest, which stays zero.
  static_assert(offsetof(fd_set, fd_array) == sizeof(SOCKET));

  std::vector<SOCKET> m_vSlots{0};  // the count, then the sockets
};

// Null if the running system lacks the function. GetModuleHandleA adds no reference, so there is
// nothing to release.
template <class Function>
Function* FindInWinsock(const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ws2_32.dll"), name)));
}

std::optional<std::vector<uint32_t>> ResolveWithHostEntry(const std::string& host) {
  // The entry belongs to Winsock and is reused by the thread's next lookup, so the addresses are
  // copied out and nothing is freed.
  const hostent* entry = gethostbyname(host.c_str());
  if (!entry) return std::nullopt;
  std::vector<uint32_t> addresses;
  for (char** address = entry->h_addr_list; entry->h_addrtype == AF_INET && *address; ++address) {
    uint32_t ip = 0;
    std::memcpy(&ip, *address, sizeof(ip));
    addresses.push_back(ntohl(ip));
  }
  return addresses;
}

}  // namespace

SocketResult Socket::Open(Kind kind) {
  Close();
  const auto open = [tcp = kind == Kind::Tcp](DWORD flags) {
    return static_cast<intptr_t>(WSASocketW(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? IPPROTO_TCP : IPPROTO_UDP,
                                            nullptr, 0, WSA_FLAG_OVERLAPPED | flags));
  };
  // Setting the flag at creation leaves no moment in which a child process started by another
  // thread could inherit the socket.
  m_handle = open(WSA_FLAG_NO_HANDLE_INHERIT);
  // Windows 7 knows that flag from its first service pack on.
  if (!IsOpen() && WSAGetLastError() == WSAEINVAL) m_handle = open(0);
  return Prepare(*this, kind);
}

void Socket::Close() {
  if (IsOpen()) closesocket(Native(this));
  m_handle = kClosed;
}

// Lingering for zero seconds makes closesocket drop unsent data and reset the connection.
bool Socket::SetAbortiveClose() const { return SetOption(this, SO_LINGER, linger{1, 0}); }

void Socket::SetBufferSizes(int32_t receiveBytes, int32_t sendBytes) const {
  SetOption(this, SO_RCVBUF, receiveBytes);
  SetOption(this, SO_SNDBUF, sendBytes);
}

SocketResult Socket::Bind(Endpoint local) const {
  // Has to precede bind. It keeps other sockets from sharing the port through SO_REUSEADDR.
  SetOption(this, SO_EXCLUSIVEADDRUSE, BOOL{TRUE});
  Address address(local);
  SocketResult result = FromCount(bind(Native(this), address.Raw(), address.length));
  // The answer for a port that is held exclusively, or reserved by the system.
  if (result.code == WSAEACCES) result.error = SocketError::AddressInUse;
  return result;
}

// After a bind to port 0 this tells which port the system chose. If the query fails, the result is
// a default Endpoint.
Endpoint Socket::LocalEndpoint() const {
  Address address;
  getsockname(Native(this), address.Raw(), &address.length);
  return address.ToEndpoint();
}

SocketResult Socket::Listen() const { return FromCount(listen(Native(this), SOMAXCONN)); }

SocketResult Socket::Accept(Socket& connection, Endpoint& from) const {
  connection.Close();
  Address address;
  // Prepare must follow directly, since it reads the error of a failed accept. With no caller
  // waiting the result is WouldBlock and `connection` stays closed.
  connection.m_handle = static_cast<intptr_t>(accept(Native(this), address.Raw(), &address.length));
  const SocketResult result = Prepare(connection, Kind::Tcp);
  from = address.ToEndpoint();
  return result;
}

SocketResult Socket::Connect(Endpoint to) const {
  Address address(to);
  return FromCount(connect(Native(this), address.Raw(), address.length));
}

// Reading SO_ERROR also clears it, so a failure is reported once. A connection still under way
// reads as 0 too, hence Poll has to report the socket ready first.
SocketResult Socket::ConnectResult() const {
  int code = 0;
  int length = sizeof(code);
  const bool known = getsockopt(Native(this), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) == 0;
  return FromCode(known ? code : WSAGetLastError());
}

void Socket::Shutdown() const { shutdown(Native(this), SD_BOTH); }

SocketResult Socket::Send(std::span<const uint8_t> data) const {
  return FromCount(send(Native(this), Chars(data), Length(data), 0));
}

SocketResult Socket::Recv(std::span<uint8_t> buffer) const {
  const SocketResult result = FromCount(recv(Native(this), Chars(buffer), Length(buffer), 0));
  // Success with a count of 0 means that the peer has closed. Only a reset found by the probe
  // replaces that; its other errors are dropped.
  if (!result.ok() || result.count > 0) return result;
  // Wine passes a reset off as a close, which would make a cut answer look whole. An empty send tells them apart.
  const SocketResult probe = FromCount(send(Native(this), "", 0, 0));
  return probe.code == WSAECONNRESET ? probe : result;
}

SocketResult Socket::SendTo(std::span<const uint8_t> data, Endpoint to, int flags) const {
  Address address(to);
  return FromCount(sendto(Native(this), Chars(data), Length(data), flags, address.Raw(), address.length));
}

SocketResult Socket::RecvFrom(std::span<uint8_t> buffer, Endpoint& from) const {
  Address address;
  // A datagram larger than the buffer makes recvfrom fail, so it comes back as TooLarge with a
  // count of 0.
  const SocketResult result =
      FromCount(recvfrom(Native(this), Chars(buffer), Length(buffer), 0, address.Raw(), &address.length));
  from = address.ToEndpoint();
  return result;
}

// WSAPoll is of no use here: before Windows 10 it never reports a failed connect. select does, in the exception set.
SocketResult Poll(std::span<PollItem> items, int32_t timeoutMs) {
  SocketSet readable, writable, failed;
  const auto setOf = [&](const PollItem& item) { return item.interest == Interest::Read ? &readable : &writable; };
  for (PollItem& item : items) {
    item.ready = false;
    // A closed socket would make select fail for all the items. It enters no set, so it stays not
    // ready below.
    if (!item.socket->IsOpen()) continue;
    setOf(item)->Add(Native(item.socket));
    failed.Add(Native(item.socket));
  }
  // select refuses to wait for nothing.
  if (failed.IsEmpty()) {
    Sleep(timeoutMs < 0 ? INFINITE : timeoutMs);
    return {};
  }

  // 1500 ms becomes 1 s and 500000 µs. A negative timeout waits without limit through the null
  // pointer instead.
  timeval timeout{timeoutMs / 1000, timeoutMs % 1000 * 1000};
  const SocketResult result =
      FromCount(select(0, readable.Raw(), writable.Raw(), failed.Raw(), timeoutMs < 0 ? nullptr : &timeout));
  // A timeout and an interrupted wait both count as nothing ready; other errors go to the caller.
  if (result.count == 0) return result.error == SocketError::WouldBlock ? SocketResult{} : result;

  // select counts a socket once per set, so one that is both writable and failed would count
  // twice. This counts items.
  int32_t count = 0;
  for (PollItem& item : items) {
    // A failed socket is ready for either interest, so that the caller's next call on it meets the
    // error.
    item.ready = setOf(item)->Contains(Native(item.socket)) || failed.Contains(Native(item.socket));
    count += item.ready;
  }
  return {count};
}

bool StartNetwork() {
  WSADATA data;
  // Winsock counts successful starts, and each needs its own StopNetwork.
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

void StopNetwork() { WSACleanup(); }

// Null means that the lookup failed; an empty list means that the name exists but has no IPv4
// address.
std::optional<std::vector<uint32_t>> ResolveHost(const std::string& host) {
  // Windows would answer with this machine's addresses.
  if (host.empty()) return std::nullopt;
  const auto lookUp = FindInWinsock<decltype(getaddrinfo)>("getaddrinfo");
  const auto release = FindInWinsock<decltype(freeaddrinfo)>("freeaddrinfo");
  if (!lookUp || !release) return ResolveWithHostEntry(host);

  const addrinfo hints{.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM, .ai_protocol = IPPROTO_TCP};
  addrinfo* list = nullptr;
  if (lookUp(host.c_str(), nullptr, &hints, &list) != 0 || !list) return std::nullopt;
  // Frees the whole list on return, so the addresses are copied out first.
  const std::unique_ptr<addrinfo, decltype(release)> owner(list, release);

  std::vector<uint32_t> addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    addresses.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr));
  }
  return addresses;
}

// Returns the first address of this machine's own name that does not share its top byte with
// kLoopback, or 0 if there is none.
uint32_t LocalIp() {
  char name[256] = {};
  if (gethostname(name, sizeof(name)) != 0) return 0;
  for (const uint32_t ip : ResolveHost(name).value_or(std::vector<uint32_t>())) {
    if (ip >> 24 != kLoopback >> 24) return ip;
  }
  return 0;
}

}  // namespace platform
