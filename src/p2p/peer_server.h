#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/timer.h"
#include "config/host_callback.h"
#include "config/values.h"
#include "http/dns_thread.h"
#include "http/reportor.h"
#include "p2p/peer_info.h"
#include "p2p/punch_helper.h"
#include "p2p/server_client.h"
#include "p2p/session_timing.h"
#include "p2p/tracker_messages.h"
#include "wire/video_packet.h"

namespace zrp2p {

enum PsCode : int32_t {
  kPsOk = 0,
  kPsNotLoggedIn = 0x10100,
  kPsUnencodable = 0x10103,
  kPsLoginNotSent = 0x10104,
  kPsReportNotSent = 0x10105,
  kPsHeartbeatNotSent = 0x10106,
  kPsQueryNotSent = 0x10107,
  kPsLogoutNotSent = 0x10108,
  kPsLoginRefused = 0x1010A,
  kPsLoginRefusedAfterRedirect = 0x1010B,
  kPsReportRefused = 0x1010C,
  kPsHeartbeatRefused = 0x1010D,
  kPsQueryRefused = 0x1010E,
  kPsLoginTimeout = 0x1010F,
  kPsLoginTimeoutAfterRedirect = 0x10110,
  kPsHeartbeatsLost = 0x10112,
  kPsUnknownCommand = 0x10114,
  kPsUndecodable = 0x10115,
};

class PeerServerListener {
 public:
  virtual ~PeerServerListener() = default;

  // On the timer thread, under the timer lock alone. The tracker may have forgotten all that was reported before.
  virtual void OnPeerServerLogin() = 0;
  // On the UDP thread, under the session lock. The answer, for DecodeQuerySeedRsp, lives for the call.
  virtual void OnQuerySeedReturn(int32_t result, ByteSpan answer) = 0;
};

// The answer's result, or kPsUndecodable. With result 0 its seeds, but for `ownUin`, are appended.
int32_t DecodeQuerySeedRsp(ByteSpan answer, int64_t ownUin, std::vector<PeerInfo>& peers);

struct PeerServerCounters {
  uint32_t heartbeatTimes = 0;
  uint32_t heartbeatOkTimes = 0;
  uint32_t reportTimes = 0;
  uint32_t reportOkTimes = 0;
  uint32_t qrySeedTimes = 0;
  uint32_t qrySeedOkTimes = 0;
  PunchCounters punch;
};

// The client of the on-demand tracker: logs in, keeps the session alive, reports the files that this player holds and
// asks who holds others. It writes SharedState::PublicAddress and SharedState::Uin.
//
// Any thread may call it. Every operation takes the UDP session lock, which guards all its state; Stop, Reset and
// RemoveListener take the timer lock before that. Nothing is repeated by itself but logins and heartbeats.
class PeerServer : private ServerClient {
 public:
  enum class State { NotLoggedIn = 0, Redirected = 1, LoggedIn = 2, Stopped = 3 };

  // Gets the seed answers for which no listener is registered.
  static inline constinit Record<HostFunction<ZRP2P_QuerySeedCallback>> QuerySeedCallback;

  static PeerServer& Instance();

  PeerServer();
  virtual ~PeerServer();

  // The login follows when the countdown to the next attempt runs out, which the first time is at the next tick.
  bool Start();
  // Logs out. Answers still reach the listeners and the host, but none logs the client in until the next Start.
  void Stop();
  // For the library's shut-down: stops, and forgets all that it has learnt, its listeners and its counters.
  void Reset();

  State GetState() const;
  bool IsLoggedIn() const { return GetState() == State::LoggedIn; }
  // From Start to Stop.
  bool IsStarted() const { return m_timer.IsEnabled(); }
  // Before the first login, the one in "ps.dat" or 0.
  int64_t Uin() const;
  // The same value for the channels, which read it at every send on any thread without the session lock; a login
  // changes it. It lives as long as the client.
  const Value<int64_t>& CurrentUin() const;
  // The login server and the punch server in use; an address is 0 before any.
  platform::Endpoint Server() const;
  platform::Endpoint PunchServer() const;
  // Whether other players can reach this one through a punch server.
  bool IsPunchLoggedIn() const;
  // Returns the counters to 0.
  PeerServerCounters TakeCounters();

  // kPsOk when the report was sent, or both lists are empty. With `nReportType` the added ids are a full set.
  int32_t ReportResource(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                         bool nReportType);

  // The listener hears of every later login, whether or not it ever asks for seeds. Adding it again changes nothing.
  void AddLoginListener(PeerServerListener* listener);
  // As SendQuerySeedReq. A listener that is not null becomes the one of the file id, and hears of logins too.
  int32_t AddQuerySeedListener(const std::string& fileId, uint16_t count, PeerServerListener* listener);
  // Ends both kinds of registration. The listener is not being called afterwards.
  void RemoveListener(const PeerServerListener* listener);

  int32_t SendQuerySeedReq(const std::string& fileId, uint16_t count);
  int32_t SendHeartBeatReq();
  // Asks the target, through its punch server, to open a path to this player. The result is a PunchCode.
  int32_t RelayPunchReq(int32_t channelId, int64_t targetUin, platform::Endpoint punchServer);

 protected:
  struct Identity {
    int64_t uin = 0;
    std::string sessionKey;
  };

  // The addresses beside the login server's; not set until the login has got that far.
  struct Sessions {
    platform::Endpoint heartbeat, report, query, logout;
    std::vector<platform::Endpoint> queryServers;  // they answer seed queries, and are sent nothing
  };

  // The tick of a client that is logged in.
  virtual void CheckHeartbeat(int32_t fireCount);
  virtual void SavePsInfo(const Identity& identity);
  virtual std::string EntryHost() const;
  virtual uint16_t EntryPort() const;
  // Where a request of that session goes.
  virtual platform::Endpoint Destination(platform::Endpoint session) const { return session; }

  int32_t Login();
  void ReportStep(ServerType type, int32_t tryTimes, int32_t errCode, int32_t svrRetCode);

  platform::Endpoint m_server;  // the login server in use
  LoginProgress m_login;
  HeartbeatProgress m_heartbeat;
  int32_t m_nHeartbeatInterval = 1;
  int32_t m_nMaxHeartbeatFailures = 0;

 private:
  void OnTimer(int32_t fireCount);
  void CheckLoginState();
  void OnDnsReturn(const DnsAnswer& answer);
  int32_t LoginAt(platform::Endpoint server);
  void BindSessions();

  int32_t SendLoginReq();
  int32_t SendLogoutReq();
  int32_t SendReportResourceReq(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                                bool nReportType);
  // kPsOk, kPsUnencodable, or `notSent`.
  int32_t SendRequest(PacketCommand command, ByteSpan body, platform::Endpoint to, PsCode notSent);
  void FillPacketHeader(CVideoPacket& packet, PacketCommand command) const;

  Claim Examine(ByteSpan data, platform::Endpoint from) override;
  void OnUdpRecv(ByteSpan data, platform::Endpoint from) override;
  int32_t ParseProtocol(ByteSpan data);
  std::optional<int32_t> HandleAnswer(PacketCommand command, ByteSpan body);
  int32_t OnLoginRsp(const PsLoginRsp& answer);
  int32_t OnLoginOK(const PsLoginRsp& answer);
  int32_t OnRedirect(const PsLoginRsp& answer);
  int32_t OnLoginFailed(PsResult result);
  int32_t OnHeartBeatRsp(const PsHeartBeatRsp& answer);
  int32_t OnReportResourceRsp(const PsReportResourceRsp& answer);
  std::optional<int32_t> OnQuerySeedRsp(ByteSpan body);
  int32_t OnRefusal(PsCode code, PsResult result);
  void OnPublicAddress(platform::Endpoint address);

  void NotifyLoginListeners();
  void RestartPunchHelper();
  const Identity& GetIdentity() const;
  static Identity LoadPsInfo();

  State m_state = State::NotLoggedIn;
  mutable std::optional<Identity> m_identity;  // loaded on first use
  mutable Value<int64_t> m_uin{0};             // the identity's, or 0 before it is loaded
  Sessions m_sessions;
  std::deque<platform::Endpoint> m_loginServers;  // from the last redirect, not yet tried
  std::vector<PeerServerListener*> m_vLoginListeners;
  std::map<std::string, PeerServerListener*> m_mapQueryListeners;
  PeerServerCounters m_counters;
  SvrElapseInfo m_elapse;
  publiclib::TimerT<PeerServer> m_timer;
  DnsQuery m_dns;
  PunchHelper m_punch{*this};
};

}  // namespace zrp2p
