#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "base/timer.h"
#include "config/host_callback.h"
#include "config/values.h"
#include "http/dns_thread.h"
#include "http/reportor.h"
#include "p2p/punch_messages.h"
#include "p2p/server_client.h"
#include "p2p/session_timing.h"

namespace zrp2p {

class PeerServer;

enum PunchCode : int32_t {
  kPunchOk = 0,
  kPunchNotLoggedIn = 0x10200,
  kPunchLoginNotSent = 0x10203,
  kPunchLoginRefused = 0x10204,
  kPunchRedirectFailed = 0x10205,
  kPunchHeartbeatRefused = 0x10206,
  kPunchHeartbeatNotSent = 0x10207,
  kPunchRelayNotSent = 0x10208,
  kPunchLogoutNotSent = 0x10209,
  kPunchLoginTimeout = 0x1020A,
  kPunchLoginTimeoutAfterRedirect = 0x1020B,
  kPunchHeartbeatsLost = 0x1020C,
  kPunchUnknownCommand = 0x1020E,
  kPunchUndecodable = 0x1020F,
  kPunchWrongProtocol = 0x10212,
};

struct PunchCounters {
  uint32_t heartbeatTimes = 0;
  uint32_t heartbeatOkTimes = 0;
  uint32_t relayTimes = 0;
  uint32_t relayRspTimes = 0;
  uint32_t relayOkTimes = 0;
  uint32_t recvRelayReqTimes = 0;
};

// Keeps this player logged in at a punch server, through which other players ask it to open a path to them, and sends
// this player's own such requests. Each tracker client owns one. Its state is guarded by the UDP session lock, which
// the owner holds for every call; for Start and Stop it holds the timer lock too.
class PunchHelper final : private ServerClient {
 public:
  // Other players name the servers that relay requests go to, so only the most recent are listened to.
  static constexpr size_t kMaxPeerSessions = 64;

  static inline constinit Record<HostFunction<ZRP2P_RelayReqCallback>> RelayReqCallback;
  static inline constinit Record<HostFunction<ZRP2P_RelayRspCallback>> RelayRspCallback;

  explicit PunchHelper(PeerServer& owner);

  // Logs in at once. The pause before another attempt goes on from where it stood at the last Stop.
  void Start();
  // Logs out, and hears nothing more.
  void Stop();
  // Logs out and in again, after a new tracker login. Answers to the relay requests under way are still heard.
  void Restart();
  // Makes the next Start of a stopped client like its first.
  void Reset() { m_login = {}; }

  // Asks the target's punch server to pass a punch request on. With `through` set, the datagram goes there instead,
  // and neither is it counted nor an answer awaited.
  int32_t SendRelayMsg(int32_t channelId, int64_t targetUin, platform::Endpoint server,
                       std::optional<platform::Endpoint> through = std::nullopt);

  // The server in use; its address is 0 before any.
  platform::Endpoint Server() const { return m_server; }
  bool IsLoggedIn() const { return m_state == State::LoggedIn; }
  PunchCounters TakeCounters() { return std::exchange(m_counters, {}); }

 private:
  enum class State { NotLoggedIn = 0, Redirected = 1, LoggedIn = 2 };

  // Stops the timer and logs out; the addresses listened to stay.
  void Pause();
  void OnTimer(int32_t fireCount);
  void CheckHeartbeat(int32_t fireCount);
  void CheckLoginState();
  int32_t Login();
  void OnDnsReturn(const DnsAnswer& answer);
  int32_t LoginAt(uint32_t ip);
  bool IsOwnServer(platform::Endpoint address) const { return address == m_server; }

  int32_t SendLoginMsg();
  int32_t SendLogoutMsg();
  int32_t SendHeartBeatMsg();

  Claim Examine(ByteSpan data, platform::Endpoint from) override;
  void OnUdpRecv(ByteSpan data, platform::Endpoint from) override;
  int32_t ParsePunchProtocol(ByteSpan data, platform::Endpoint from);
  std::optional<int32_t> HandleMessage(const PunchProtocolHead& head, ByteSpan data, platform::Endpoint from);
  int32_t OnLoginRsp(const PunchServerRsp& answer);
  int32_t OnRedirctRsp(const PunchServerRsp& answer);
  int32_t OnHeartbeatRsp(const PunchServerRsp& answer);
  int32_t OnPunchReq(const PunchRelayReq& request);
  int32_t OnPunchRsp(const PunchRelayRsp& answer);

  // The address to send to, whose answers are listened to from now on.
  platform::Endpoint GetPeerSession(platform::Endpoint server);
  void BindSessions();
  void ReportStep(ServerType type, int32_t tryTimes, int32_t errCode, int32_t svrRetCode);
  uint32_t ShortUin() const;

  PeerServer& m_owner;
  State m_state = State::NotLoggedIn;
  platform::Endpoint m_server;  // not set while stopped
  uint32_t m_nLoggedInUin = 0;
  std::deque<platform::Endpoint> m_peerSessions;  // the most recently used last
  LoginProgress m_login;
  HeartbeatProgress m_heartbeat;
  PunchCounters m_counters;
  SvrElapseInfo m_elapse;
  publiclib::TimerT<PunchHelper> m_timer;
  DnsQuery m_dns;
};

}  // namespace zrp2p
