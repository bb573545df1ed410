#pragma once

#include "p2p/peer_server.h"

namespace zrp2p {

// The client of the live tracker. All its requests go to the login address, it logs in again when heartbeats stay
// unanswered, and it keeps its session in memory only.
class PeerServerForLive final : public PeerServer {
 public:
  static PeerServerForLive& Instance();

  ~PeerServerForLive() override { Stop(); }

 private:
  void CheckHeartbeat(int32_t fireCount) override;
  void SavePsInfo(const Identity&) override {}
  std::string EntryHost() const override;
  uint16_t EntryPort() const override;
  platform::Endpoint Destination(platform::Endpoint) const override { return m_server; }
};

}  // namespace zrp2p
