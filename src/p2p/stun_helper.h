#pragma once

#include <cstdint>

#include "base/thread.h"
#include "http/reportor.h"
#include "p2p/address_records.h"

namespace zrp2p {

using NatInfo = AddressRecord;  // its value is a NAT class, its address a public one

// Finds the NAT class of SharedState::PublicAddress and keeps it in SharedState::Nat: from "stun.dat" when that has a
// recent one, or else by the STUN test, repeated until it succeeds.
//
// Start is safe under the session lock and does nothing more until StopAndWait, even when the thread has finished. The
// thread takes the session lock, so StopAndWait is called without it, after the tracker clients have stopped.
class StunHelper : public publiclib::ThreadT<StunHelper> {
 public:
  static StunHelper& Instance();

  StunHelper() : ThreadT(this, &StunHelper::StunThread) {}
  ~StunHelper() override { StopAndWait(); }

 private:
  void StunThread();
  // True when the class is known afterwards.
  bool Attempt(int32_t attempt);
  // The test's result as a number; -1 when the server's name does not resolve.
  int32_t Stun(platform::Endpoint& server, SvrElapseInfo& elapse);
  void LoadNatInfo();
  void SaveNatInfo() const;
  void CheckNatInfo(uint32_t publicIp);

  AddressRecordFile m_natInfo{"stun.dat", 1};  // the classes that earlier tests found; the thread's own
};

}  // namespace zrp2p
