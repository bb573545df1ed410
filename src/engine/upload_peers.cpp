#include "engine/upload_peers.h"

#include "base/log.h"
#include "config/global_config.h"
#include "p2p/peer_data_dispatcher.h"

namespace zrp2p {

// User ids are no secret: a stranger who writes first under a peer's id gets a channel of its own, not the peer's.
// A player behind this one's public IP greets it from inside as well. Those copies of its hello go unanswered when
// there is no room: a refusal would close the channel that the copies from outside opened.
void UploadPeers::OnPeerReq(const PeerPacket& request, const Value<int64_t>& ownUin) {
  const Sender sender{request.head.uin, request.from.ip};
  auto found = m_mapChannels.find(sender);
  if (found == m_mapChannels.end()) {
    const auto next = m_mapChannels.lower_bound({request.head.uin, 0});
    const bool known = next != m_mapChannels.end() && next->first.first == request.head.uin;
    if (request.head.uin == ownUin() || !PeerDataDispatcher::AdmitUploadChannel(request, !known)) return;
    auto channel = std::make_unique<PeerChannel>(m_strKey, ownUin, request, m_listener);
    found = m_mapChannels.emplace(sender, std::move(channel)).first;
  }
  found->second->OnRecvPacket(request);
}

void UploadPeers::DeleteNoUploadPeer() {
  for (auto it = m_mapChannels.begin(); it != m_mapChannels.end();) {
    const PeerChannel& channel = *it->second;
    if (channel.MsSinceDataSent() <= int64_t{GlobalConfig::PeerMaxSendDataInterval()} * 1000) {
      ++it;
      continue;
    }
    LOG_INFO("%s delete no upload peer, uin: %" PRId64 ", sendInterval: %d, platform: %d, TotalUploadCount: %d",
             m_strKey.c_str(), channel.PeerUin(), channel.MsSinceDataSent() / 1000, channel.Peer().platform,
             SharedState::UploadChannelCount());
    it = m_mapChannels.erase(it);
  }
}

void UploadPeers::DeleteByeByeUploadPeer() {
  for (auto it = m_mapChannels.begin(); it != m_mapChannels.end();) {
    const PeerChannel& channel = *it->second;
    if (!channel.IsClosed()) {
      ++it;
      continue;
    }
    LOG_INFO("%s delete bye bye peer, uin: %" PRId64 ", platform: %d, TotalUploadCount: %d", m_strKey.c_str(),
             channel.PeerUin(), channel.Peer().platform, SharedState::UploadChannelCount());
    it = m_mapChannels.erase(it);
  }
}

}  // namespace zrp2p
