/*
 * Builds networks by running ip, nft and tc inside network namespaces. A LabHost holds its
 * namespace through an open descriptor, whose path under /proc lets child processes and cables
 * reach it. A LabSite connects a host, directly or through a router, to the server host, which
 * forwards between the sites. NatLab owns them all and gives the server its addresses before any
 * site is added, because the routes to the sites name one of them as their source.
 */
#include "support/nat_lab_linux.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <system_error>

#include "base/strings.h"

namespace test {
namespace {

using zrp2p::IpToString;
using zrp2p::NatType;

constexpr uint32_t kPublicNet = 0xC6130000;  // 198.19.0.0, plus the site's number
constexpr uint32_t kInnerNet = 0x0A000000;   // 10.0.0.0, with a /24 for each site
constexpr uint16_t kStunPort = 3478;
constexpr uint16_t kSecondStunPort = 3479;

// Fits only calls that report failure by a negative result and errno.
int Checked(int result, const char* call) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), call);
  return result;
}

// A namespace is a property of a thread, so whatever changes it gets a thread of its own.
void OnOwnThread(const std::function<void()>& work) { std::async(std::launch::async, work).get(); }

// Makes a cable with the end `near` on one host and `far` on the other, both up.
void Wire(const LabHost& nearHost, const std::string& near, const LabHost& farHost, const std::string& far) {
  // The far end is created inside the other namespace, so a name such as "wan" can serve at each
  // site without a clash.
  nearHost.Shell(Format("ip link add name %s up type veth peer name %s netns %s", near.c_str(), far.c_str(),
                        farHost.NamespacePath().c_str()));
  farHost.Shell("ip link set dev " + far + " up");
}

void SetAddress(const LabHost& host, const char* link, uint32_t ip, uint32_t gateway) {
  // Without a prefix length the address is a /32, so the gateway lies in no connected subnet. The
  // word onlink makes the kernel accept the route all the same.
  host.Shell(Format("ip address add %s dev %s; ip route add default via %s dev %s onlink", IpToString(ip).c_str(), link,
                    IpToString(gateway).c_str(), link));
}

// The source address is that of whatever the host itself sends there.
void AddRoute(const LabHost& host, const std::string& link, uint32_t to, uint32_t source) {
  // Forwarding is a setting of the namespace, so only hosts that get such a route pass packets on.
  host.Shell(Format("echo 1 > /proc/sys/net/ipv4/ip_forward; ip route add %s dev %s src %s", IpToString(to).c_str(),
                    link.c_str(), IpToString(source).c_str()));
}

// Packets are lost on arrival: a drop on the way out would be reported to a sender on the same host.
void SetArrivalLoss(const LabHost& host, const std::string& link, int percent) {
  const std::string chain = "ip loss " + link;
  // The chain bears the link's name, so each link has its own rate. Adding what exists does no
  // harm, and the flush drops the earlier rule. The random number runs from 1 to 100: 30 percent
  // drops 1 to 30, and 0 drops nothing.
  host.Shell("nft 'add table ip loss; add chain " + chain +
             " { type filter hook prerouting priority -300; }; flush chain " + chain + "; add rule " + chain +
             " iifname " + link + Format(" numgen random mod 100 offset 1 <= %d drop'", percent));
}

void SetSendRate(const LabHost& host, const std::string& link, int kilobitsPerSecond) {
  // The bucket holds 5 ms of traffic, and at least a few packets.
  const int burst = std::max(kilobitsPerSecond / 8 * 5, 8 << 10);
  // At 20000 kbit/s the bucket is 20000 / 8 * 5 = 12500 bytes; at 8000 it would be 5000, so the
  // floor of 8192 applies. A packet that would have to queue for more than 100 ms is dropped.
  host.Shell(Format("tc qdisc replace dev %s root tbf rate %dkbit burst %d latency 100ms", link.c_str(),
                    kilobitsPerSecond, burst));
}

}  // namespace

LabHost::LabHost() {
  OnOwnThread([this] {
    Checked(unshare(CLONE_NEWNET), "unshare");
    // The path has to name the calling thread, as /proc/self would give the namespace of the main
    // thread. The descriptor keeps the namespace alive after this thread has ended.
    m_namespace = Checked(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC), "open");
  });
  Shell("ip link set dev lo up");
}

LabHost::~LabHost() { close(m_namespace); }

// An exception from the work, or from a refused setns, reaches the caller through the future.
void LabHost::Run(const std::function<void()>& work) const {
  OnOwnThread([&] {
    Checked(setns(m_namespace, CLONE_NEWNET), "setns");
    work();
  });
}

std::unique_ptr<Process> LabHost::Start(std::vector<std::string> arguments, ProcessOptions options) const {
  // Replaces any namespace that the caller has set.
  options.networkNamespace = NamespacePath();
  return std::make_unique<Process>(std::move(arguments), std::move(options));
}

void LabHost::Shell(const std::string& script) const {
  const RunResult result =
      test::Run({"sh", "-ec", "PATH=$PATH:/usr/sbin:/sbin; " + script}, {.networkNamespace = NamespacePath()});
  if (result.exitCode != 0) throw std::runtime_error(script + ": " + result.output);
}

// It names our process id because the reader is another process, in which the descriptor is closed
// on exec.
std::string LabHost::NamespacePath() const { return Format("/proc/%d/fd/%d", getpid(), m_namespace); }

LabSite::LabSite(const LabHost& internet, int number, NatType nat) : m_internet(internet), m_nNumber(number) {
  // The router must exist before the first call of Edge(), which otherwise returns the host
  // itself.
  if (nat != NatType::Open) m_router.emplace();
  Wire(internet, Link(), Edge(), "wan");
  SetAddress(Edge(), "wan", PublicIp(), NatLab::kServerIp);
  AddRoute(internet, Link(), PublicIp(), NatLab::kServerIp);
  if (m_router) BuildRouter(nat);
}

uint32_t LabSite::PublicIp() const { return kPublicNet + m_nNumber; }
uint32_t LabSite::InnerIp() const { return m_router ? kInnerNet + (m_nNumber << 8) + 2 : PublicIp(); }

void LabSite::SetLoss(int percent) const {
  // Each direction loses packets on its own: at 10 percent, a request to the server and its answer
  // both arrive in about 81 of 100 cases.
  SetArrivalLoss(m_internet, Link(), percent);
  SetArrivalLoss(Edge(), "wan", percent);
}

void LabSite::SetRate(int kilobitsPerSecond) const {
  SetSendRate(m_internet, Link(), kilobitsPerSecond);
  SetSendRate(Edge(), "wan", kilobitsPerSecond);
}

void LabSite::BuildRouter(NatType nat) const {
  if (nat != NatType::FullCone && nat != NatType::PortRestricted && nat != NatType::Symmetric) {
    throw std::invalid_argument("the lab has no router of this class");
  }
  const uint32_t gateway = InnerIp() - 1;
  Wire(*m_router, "lan", m_host, "lan");
  // This has to precede AddRoute, since the kernel refuses a route whose source is not an address
  // of the host.
  m_router->Shell("ip address add " + IpToString(gateway) + " dev lan");
  AddRoute(*m_router, "lan", InnerIp(), gateway);
  SetAddress(m_host, "lan", InnerIp(), gateway);

  // Input that was let in would be tracked as a connection, and take the port that a later punch needs.
  const std::string forwardAll = "iifname wan meta l4proto udp dnat to " + IpToString(InnerIp()) + ";";
  // By default only answers to what the inner host has sent come in. For a full cone, the inward
  // rule sends any UDP packet on to that host, and the forward chain accepts it as dnat.
  // Masquerading keeps the source port where it can, so different peers see the same one; with
  // fully-random each connection gets a port of its own, as behind a symmetric NAT.
  m_router->Shell(Format(R"(nft 'table ip router {
      chain input { type filter hook input priority 0; policy drop; }
      chain forward { type filter hook forward priority 0; policy drop;
                      iifname lan accept; ct state established,related accept; ct status dnat accept; }
      chain inward { type nat hook prerouting priority -100; %s }
      chain outward { type nat hook postrouting priority 100; oifname wan masquerade %s; }
    }')",
                         nat == NatType::FullCone ? forwardAll.c_str() : "",
                         nat == NatType::Symmetric ? "fully-random" : ""));
}

std::string NatLab::Obstacle() {
  try {
    // Making one host tries both the right to create a namespace and the ip program.
    const LabHost probe;
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

bool NatLab::IsRequired() {
  const char* value = std::getenv("CI");
  return value && std::string_view(value) == "true";
}

NatLab::NatLab() {
  for (const uint32_t ip : {kServerIp, kSecondServerIp}) m_server.Shell("ip address add " + IpToString(ip) + " dev lo");
}

const LabSite& NatLab::AddSite(NatType nat) {
  // Numbers start at 1 and never repeat. A deque does not move its elements as it grows, so
  // references returned earlier stay valid.
  return m_sites.emplace_back(m_server, static_cast<int>(m_sites.size()) + 1, nat);
}

platform::Endpoint NatLab::StartStunServer() {
  const std::string log = m_dir.Path("turnserver.log");
  m_pStunServer =
      m_server.Start({"turnserver", "-n", "--stun-only", "--no-cli", "--no-tcp", "--no-tls", "--no-dtls",
                      "--relay-threads=1", "-L", IpToString(kServerIp), "-L", IpToString(kSecondServerIp),
                      Format("--listening-port=%u", kStunPort), Format("--alt-listening-port=%u", kSecondStunPort),
                      "--log-file=stdout", "--pidfile=" + m_dir.Path("pid"), "--userdb=" + m_dir.Path("db")},
                     {.outputPath = log});
  const auto listens = [&] {
    // Lists the UDP sockets in the server's namespace; all four pairs of address and port must be
    // there.
    const std::string sockets = Run({"ss", "-Huan"}, {.networkNamespace = m_server.NamespacePath()}).output;
    for (const uint32_t ip : {kServerIp, kSecondServerIp}) {
      for (const uint16_t port : {kStunPort, kSecondStunPort}) {
        if (sockets.find(Format("%s:%u", IpToString(ip).c_str(), port)) == std::string::npos) return false;
      }
    }
    return true;
  };
  // The wait also ends when the server exits, so a failed start is reported without the full
  // delay. The second check tells the two outcomes apart.
  if (!WaitUntil([&] { return listens() || !m_pStunServer->IsRunning(); }) || !listens()) {
    throw std::runtime_error("coturn does not listen: " + ReadText(log));
  }
  return {kServerIp, kStunPort};
}

}  // namespace test
