#include "p2p/peer_server_for_live.h"

#include "base/log.h"
#include "base/singleton.h"
#include "base/strings.h"
#include "config/global_config.h"

namespace zrp2p {

PeerServerForLive& PeerServerForLive::Instance() { return publiclib::Singleton<PeerServerForLive>(); }

void PeerServerForLive::CheckHeartbeat(int32_t fireCount) {
  if (!m_heartbeat.IsOutstanding()) return PeerServer::CheckHeartbeat(fireCount);
  if (!m_heartbeat.IsLate(GlobalConfig::PeerServerHeartbeatTimeout())) return;

  LOG_WARN("[PeerServer] heart beat timeout !!! ip: %s, port: %u", IpToString(m_server.ip).c_str(), m_server.port);
  if (++m_heartbeat.failures <= m_nMaxHeartbeatFailures) {
    SendHeartBeatReq();
    return;
  }
  ReportStep(ServerType::Tracker, m_heartbeat.failures, kPsHeartbeatsLost, 0);
  m_login.countdown = GlobalConfig::PeerServerLoginInterval();
  Login();
}

std::string PeerServerForLive::EntryHost() const { return GlobalConfig::LivePeerServerHost(); }

uint16_t PeerServerForLive::EntryPort() const { return GlobalConfig::LivePeerServerPort(); }

}  // namespace zrp2p
