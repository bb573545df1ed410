// The messages of the punch service: one record per datagram, with no frame around it. They name a player by the low 32
// bits of its uin, and an address by dotted text.
#pragma once

#include <cstdint>
#include <string>

#include "config/deployment.h"

namespace zrp2p {

enum class PunchCommand : int32_t {
  Login = 0,
  LoginRsp = 1,
  RedirectRsp = 2,
  Logout = 3,
  Heartbeat = 5,
  HeartbeatRsp = 6,
  PunchReq = 7,
  PunchRsp = 8,
  RelayReq = 11,
  RelayRsp = 12,
};

inline constexpr int32_t kPunchProtocol = 0;
// In a heartbeat answer: the server does not know this player.
inline constexpr int32_t kPunchResultLoginAgain = -2;

struct PunchProtocolHead {
  int32_t protocol = kPunchProtocol;
  PunchCommand command = PunchCommand::Login;
  std::string version = kVersion;

  static PunchProtocolHead For(PunchCommand command) { return {kPunchProtocol, command, kVersion}; }

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.protocol);
    f.Required(2, self.command);
    f.Optional(3, self.version);
  }
};

// What every message begins with.
struct PunchMessage {
  PunchProtocolHead head;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
  }
};

// A login or a logout.
struct PunchLoginReq {
  PunchProtocolHead head;
  uint32_t uin = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
    f.Required(2, self.uin);
  }
};

struct PunchHeartBeatReq {
  PunchProtocolHead head;
  uint32_t uin = 0;
  uint32_t reserved3 = 0, reserved4 = 0, reserved5 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
    f.Required(2, self.uin);
    f.Required(3, self.reserved3);
    f.Required(4, self.reserved4);
    f.Required(5, self.reserved5);
  }
};

// A login, redirect or heartbeat answer. The address is the player's public one, or in a redirect the server to use.
struct PunchServerRsp {
  PunchProtocolHead head;
  int32_t result = 0;
  std::string ip;
  int32_t port = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
    f.Required(2, self.result);
    f.Required(3, self.ip);
    f.Required(4, self.port);
  }
};

// A punch or relay request.
struct PunchRelayReq {
  PunchProtocolHead head;
  int32_t channelId = 0;
  std::string serverIp;  // the punch server of the target
  int32_t serverPort = 0;
  uint32_t targetUin = 0;
  std::string requesterIp;
  int32_t requesterPort = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
    f.Required(2, self.channelId);
    f.Required(3, self.serverIp);
    f.Required(4, self.serverPort);
    f.Required(5, self.targetUin);
    f.Required(6, self.requesterIp);
    f.Required(7, self.requesterPort);
  }
};

// A punch or relay answer.
struct PunchRelayRsp {
  PunchProtocolHead head;
  int32_t channelId = 0;
  int32_t result = 0;  // 0 when the target accepts

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.head);
    f.Required(2, self.channelId);
    f.Required(3, self.result);
  }
};

}  // namespace zrp2p
