// The bodies of the upload test, each the payload of one CVideoPacket frame on a TCP connection.
#pragma once

#include <cstdint>
#include <string>

namespace zrp2p {

struct UploadTestReq {
  int32_t reserved1 = 0, reserved2 = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.reserved1);
    f.Required(2, self.reserved2);
  }
};

struct UploadTestLoginRsp {
  enum Result : int32_t { kAccepted = 10010, kRefused = 10011, kBusy = 10012 };

  int32_t ret = kAccepted;
  int64_t uin = 0;
  uint32_t durationMs = 0;
  uint32_t maxBytes = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.ret);
    f.Optional(2, self.uin);
    f.Optional(3, self.durationMs);
    f.Optional(4, self.maxBytes);
  }
};

struct UploadTestData {
  bool last = false;
  std::string filler;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.last);
    f.Required(2, self.filler);
  }
};

struct UploadTestResultRsp {
  bool success = false;
  double speed = 0;  // KiB per second

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(1, self.success);
    f.Optional(2, self.speed);
  }
};

}  // namespace zrp2p
