#include "p2p/stun.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/thread.h"

namespace zrp2p::stun {
namespace {

using platform::Socket;
using platform::SocketError;
using platform::SocketResult;
using SocketPair = std::array<Socket, 2>;
using namespace std::chrono_literals;

constexpr int32_t kRounds = 7;
constexpr auto kRoundTime = 150ms;
constexpr auto kPauseAfterSend = 10ms;
constexpr size_t kReceiveCapacity = 2048;

std::string ErrorText(const SocketResult& result) { return std::system_category().message(result.code); }

// A closed socket when it fails.
Socket OpenUdpPort(Endpoint local, bool reportAddress) {
  std::printf("******** interfaceIp %08x\n", local.ip);
  Socket socket;
  if (const SocketResult opened = socket.Open(Socket::Kind::Udp); !opened.ok()) {
    std::fprintf(stderr, "Could not create a UDP socket, errno:%d\n", opened.code);
    return {};
  }
  const SocketResult bound = socket.Bind(local);
  if (bound.ok()) return socket;
  if (bound.error == SocketError::AddressInUse) {
    std::fprintf(stderr, "Port %d for receiving UDP is in use\n", local.port);
  } else if (bound.error == SocketError::AddressNotAvailable) {
    if (reportAddress) std::fputs("Cannot assign requested address\n", stderr);
  } else if (bound.code == 0) {
    std::fputs("Could not bind socket\n", stderr);
  } else {
    std::fprintf(stderr, "Could not bind UDP receive port Error:%s\n", ErrorText(bound).c_str());
  }
  return {};
}

// Empty when it fails.
ByteSpan ReceiveDatagram(const Socket& socket, MutableByteSpan buffer) {
  Endpoint from;
  const SocketResult result = socket.RecvFrom(buffer, from);
  if (result.error == SocketError::TooLarge || static_cast<size_t>(result.count) + 1 >= buffer.size()) {
    std::fputs("Received a message that was too large\n", stderr);
    return {};
  }
  switch (result.error) {
    case SocketError::None:
      if (result.count == 0) std::fputs("socket closed? zero len\n", stderr);
      return buffer.first(result.count);
    case SocketError::WouldBlock: break;
    case SocketError::NotASocket: std::fputs("Error fd not a socket\n", stderr); break;
    case SocketError::Reset: std::fputs("Error connection reset - host not reachable\n", stderr); break;
    default: std::fprintf(stderr, "Socket Error, errno:%d\n", result.code);
  }
  return {};
}

// A datagram goes out whole or not at all, and the next round repeats it.
void SendDatagram(const Socket& socket, ByteSpan datagram, Endpoint to) {
  switch (const SocketResult result = socket.SendTo(datagram, to); result.error) {
    case SocketError::None:
    case SocketError::Refused:
    case SocketError::Unreachable: break;
    case SocketError::FamilyNotSupported: std::fputs("err EAFNOSUPPORT in send\n", stderr); break;
    default: std::fprintf(stderr, "err %d : %s in send\n", result.code, ErrorText(result).c_str());
  }
}

// Takes answers for one round's time, which no stream of datagrams can prolong; test I's answer ends it early. False
// when waiting fails.
bool AwaitAnswers(const SocketPair& sockets, NatTest& test) {
  const auto end = std::chrono::steady_clock::now() + kRoundTime;
  std::array<uint8_t, kReceiveCapacity> buffer;
  while (!test.IsBeforeFirstRound()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    platform::PollItem items[] = {{&sockets[0]}, {&sockets[1]}};
    const SocketResult waited = platform::Poll(items, static_cast<int32_t>(std::max(left, 0ms).count()));
    if (!waited.ok()) return false;
    for (const platform::PollItem& item : items) {
      const ByteSpan datagram = item.ready ? ReceiveDatagram(*item.socket, buffer) : ByteSpan{};
      if (!datagram.empty()) test.OnDatagram(datagram);
    }
    if (left <= 0ms) break;
  }
  return true;
}

bool RunRounds(const SocketPair& sockets, NatTest& test) {
  while (const auto requests = test.NextRound()) {
    for (const NatTest::Request& request : *requests) {
      SendDatagram(sockets[request.socket], request.datagram, request.to);
      std::this_thread::sleep_for(kPauseAfterSend);
    }
    if (publiclib::Thread::IsCurrentStopping() || !AwaitAnswers(sockets, test)) return false;
  }
  return true;
}

// An address that can be bound is this machine's own.
bool IsBehindNat(Endpoint mapped) {
  LOG_INFO("try binding to %s", AddressToText(mapped).c_str());
  const bool bound = OpenUdpPort({mapped.ip, 0}, false).IsOpen();
  LOG_INFO("%s", bound ? "binding worked, not a NAT" : "binding failed, is a NAT");
  return !bound;
}

}  // namespace

std::optional<std::vector<NatTest::Request>> NatTest::NextRound() {
  if (m_nRounds == kRounds) return std::nullopt;
  ++m_nRounds;
  std::vector<Request> requests;
  const auto add = [&](Test test, size_t socket, Endpoint to) {
    if (IsAnswered(test) || !to.IsSet()) return;
    const Message message = BuildBindingRequest("", test == kTestIII, test == kTestII, test);
    m_vSent.push_back(message.id);
    requests.push_back({socket, to, stunEncodeMessage(message)});
  };
  // The filter tests have a socket of their own: test I(2) would open the NAT for their answers.
  add(kTestI, 0, m_server);
  add(kTestI2, 0, m_secondServer);
  add(kTestII, 1, m_server);
  add(kTestIII, 1, m_server);
  add(kHairpin, 0, m_mapped);
  return requests;
}

// An answer that is damaged further on still shows that it got through. An error answer shows nothing: it comes from
// the address that was asked, which every NAT lets in.
void NatTest::OnDatagram(ByteSpan datagram) {
  Message message;
  stunParseMessage(datagram, message);
  if (message.type == MessageType::BindingError || std::ranges::find(m_vSent, message.id) == m_vSent.end()) return;
  const auto test = static_cast<Test>(message.id[0]);
  if (IsAnswered(test)) return;
  const Endpoint mapped = message.Address(Attribute::MappedAddress).value_or(Endpoint{});
  if ((test == kTestI || test == kTestI2) && !mapped.IsSet()) return;

  m_answered[test] = true;
  if (test == kTestI) {
    m_mapped = mapped;
    m_secondServer = {message.Address(Attribute::ChangedAddress).value_or(Endpoint{}).ip, m_server.port};
    m_nRounds = 0;
  } else if (test == kTestI2) {
    m_bMappingSame = mapped == m_mapped;
  }
}

Result NatTest::Decide(bool behindNat) const {
  if (!IsAnswered(kTestI)) return Result::Blocked;
  if (!behindNat) return IsAnswered(kTestII) ? Result::Open : Result::Firewall;
  if (IsAnswered(kTestII)) return Result::IndependentFilter;
  if (!m_bMappingSame) return Result::DependentMapping;
  return IsAnswered(kTestIII) ? Result::AddressFilter : Result::PortFilter;
}

Outcome stunNatType(Endpoint server, Endpoint local) {
  if (local.port == 0) local.port = (publiclib::RandomWord() & 0x3FFF) | 0x4000;
  const SocketPair sockets{OpenUdpPort(local, true),
                           OpenUdpPort({local.ip, static_cast<uint16_t>(local.port + 1)}, true)};
  if (!std::ranges::all_of(sockets, &Socket::IsOpen)) {
    LOG_INFO("Some problem opening port/interface to send on");
    return {};
  }
  NatTest test(server);
  if (!RunRounds(sockets, test)) return {};

  const bool behindNat = IsBehindNat(test.Mapped());
  const Outcome outcome{test.Decide(behindNat), test.Mapped(), test.Mapped().port == local.port,
                        test.IsAnswered(NatTest::kHairpin)};
  LOG_INFO("test I = %s, test II = %s, test III = %s, test I(2) = %s, is nat  = %s",
           BoolText(test.IsAnswered(NatTest::kTestI)), BoolText(test.IsAnswered(NatTest::kTestII)),
           BoolText(test.IsAnswered(NatTest::kTestIII)), BoolText(test.IsAnswered(NatTest::kTestI2)),
           BoolText(behindNat));
  LOG_INFO("mapped IP same = %s, hairpin = %s, preserver port = %u", BoolText(test.IsMappingSame()),
           BoolText(outcome.hairpin), outcome.preservesPort ? 1u : 0u);
  return outcome;
}

}  // namespace zrp2p::stun
