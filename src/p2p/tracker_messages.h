// The bodies that the trackers and their clients exchange, each as the payload of one CVideoPacket frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "config/deployment.h"
#include "config/shared_state.h"
#include "platform/socket.h"

namespace zrp2p {

// Any other value is a refusal.
enum class PsResult : uint32_t { Ok = 0, Redirect = 302, SessionInvalid = 10003 };

constexpr int32_t ResultCode(PsResult result) { return static_cast<int32_t>(result); }

// An address as the trackers write it: both numbers in network byte order.
struct PsServerAddr {
  uint32_t ip = 0;
  uint16_t port = 0;

  static PsServerAddr From(platform::Endpoint address) { return {ByteSwap32(address.ip), ByteSwap16(address.port)}; }
  platform::Endpoint ToEndpoint() const { return {ByteSwap32(ip), ByteSwap16(port)}; }

  // Other records hold the two numbers as neighbouring fields of their own.
  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f, uint8_t firstTag = 0) {
    f.Required(firstTag, self.ip);
    f.Required(firstTag + 1, self.port);
  }
};

// Fields that always travel with their default value.
template <class T, class Fields>
void DescribeUnused(Fields& f, uint8_t firstTag, uint8_t lastTag) {
  for (uint8_t tag = firstTag; tag <= lastTag; ++tag) {
    T unused{};
    f.Optional(tag, unused);
  }
}

struct PsVersionHead {
  std::string version = kVersion;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.version);
  }
};

struct PsLoginReq {
  PsVersionHead head;
  std::string guid;
  PsServerAddr local;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.head);
    f.Required(1, self.guid);
    DescribeUnused<std::string>(f, 2, 2);
    DescribeUnused<uint8_t>(f, 3, 3);
    PsServerAddr::Describe(self.local, f, 4);
  }
};

struct PsLogoutReq {
  PsVersionHead head;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.head);
  }
};

struct PsHeartBeatReq {
  PsVersionHead head;
  uint16_t uploadChannels = 0;
  NatType nat = NatType::Unknown;
  bool inBackground = false;
  PsServerAddr punchServer;
  PsServerAddr local;
  uint8_t reserved15 = 1;
  uint32_t platform = 0;
  bool playing = false;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.head);
    DescribeUnused<int64_t>(f, 1, 3);
    f.Required(4, self.uploadChannels);
    f.Required(5, self.nat);
    f.Required(6, self.inBackground);
    PsServerAddr::Describe(self.punchServer, f, 7);
    DescribeUnused<std::string>(f, 9, 9);
    PsServerAddr::Describe(self.local, f, 11);
    DescribeUnused<int64_t>(f, 13, 14);
    f.Required(15, self.reserved15);
    DescribeUnused<int64_t>(f, 16, 34);
    f.Required(35, self.platform);
    DescribeUnused<int64_t>(f, 36, 36);
    f.Required(37, self.playing);
    DescribeUnused<int64_t>(f, 38, 40);
  }
};

struct PsReportEntry {
  std::string fileId;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.fileId);
    DescribeUnused<uint16_t>(f, 1, 2);
    DescribeUnused<std::string>(f, 3, 3);
  }
};

struct PsReportResourceReq {
  PsVersionHead head;
  std::vector<std::string> removed;
  std::vector<PsReportEntry> added;
  bool nReportType = false;  // true when `added` is a full set

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.head);
    f.Required(1, self.removed);
    f.Required(2, self.added);
    DescribeUnused<std::vector<PsReportEntry>>(f, 3, 3);
    f.Required(4, self.nReportType);
  }
};

struct PsQuerySeedReq {
  PsVersionHead head;
  std::string fileId;
  uint16_t count = 0;
  NatType nat = NatType::Unknown;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.head);
    f.Required(1, self.fileId);
    f.Required(2, self.count);
    DescribeUnused<std::string>(f, 3, 3);
    DescribeUnused<std::vector<int32_t>>(f, 4, 4);
    f.Required(5, self.nat);
  }
};

struct PsLoginRsp {
  // A value of 0 leaves the choice to the client's settings.
  struct Heartbeat {
    uint16_t interval = 0;  // seconds
    uint16_t maxFailures = 0;
    uint16_t reserved2 = 0;

    template <class Self, class Fields>
    static void Describe(Self& self, Fields& f) {
      f.Required(0, self.interval);
      f.Required(1, self.maxFailures);
      f.Required(2, self.reserved2);
    }
  };

  struct Servers {
    std::vector<PsServerAddr> login;
    std::vector<PsServerAddr> query;

    template <class Self, class Fields>
    static void Describe(Self& self, Fields& f) {
      f.Required(0, self.login);
      f.Required(1, self.query);
    }
  };

  PsResult result = PsResult::Ok;
  int64_t uin = 0;
  std::string sessionKey;
  Heartbeat heartbeat;
  Servers servers;
  PsServerAddr publicAddress;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.result);
    f.Optional(1, self.uin);
    f.Optional(2, self.sessionKey);
    f.Optional(3, self.heartbeat);
    f.Optional(4, self.servers);
    f.Optional(5, self.publicAddress.ip);
    f.Optional(6, self.publicAddress.port);
    DescribeUnused<int64_t>(f, 7, 7);
  }
};

struct PsHeartBeatRsp {
  PsResult result = PsResult::Ok;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.result);
    DescribeUnused<int8_t>(f, 1, 2);
    DescribeUnused<std::vector<std::string>>(f, 3, 3);
  }
};

struct PsReportResourceRsp {
  PsResult result = PsResult::Ok;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.result);
  }
};

struct SeedInfo {
  uint16_t platform = 0;
  int8_t nat = 0;
  PsServerAddr innerAddress;
  PsServerAddr publicAddress;
  PsServerAddr punchServer;
  int64_t uin = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.platform);
    f.Required(1, self.nat);
    PsServerAddr::Describe(self.innerAddress, f, 2);
    PsServerAddr::Describe(self.publicAddress, f, 4);
    PsServerAddr::Describe(self.punchServer, f, 6);
    f.Required(8, self.uin);
  }
};

struct PsQuerySeedRsp {
  struct Seeds {
    std::vector<SeedInfo> list;

    template <class Self, class Fields>
    static void Describe(Self& self, Fields& f) {
      f.Required(0, self.list);
    }
  };

  PsResult result = PsResult::Ok;
  uint16_t reserved1 = 0;
  std::string fileId;
  Seeds seeds;
  int32_t total = 0;  // all that the tracker holds for the file id

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.result);
    f.Required(1, self.reserved1);
    f.Required(2, self.fileId);
    f.Optional(3, self.seeds);
    f.Optional(4, self.total);
  }
};

}  // namespace zrp2p
