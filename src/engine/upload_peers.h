#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "p2p/peer_channel.h"

namespace zrp2p {

// The channels of the peers that download one resource from this player. The owner holds the timer lock.
class UploadPeers {
 public:
  UploadPeers(std::string key, PeerListener& listener) : m_strKey(std::move(key)), m_listener(listener) {}

  // A sender without a channel gets one when the dispatcher admits it.
  void OnPeerReq(const PeerPacket& request, const Value<int64_t>& ownUin);
  void DeleteNoUploadPeer();
  void DeleteByeByeUploadPeer();

  int32_t Count() const { return static_cast<int32_t>(m_mapChannels.size()); }

 private:
  const std::string m_strKey;
  PeerListener& m_listener;
  using Sender = std::pair<int64_t, uint32_t>;                   // a user id and the IP that it writes from
  std::map<Sender, std::unique_ptr<PeerChannel>> m_mapChannels;  // a channel hears its peer only from that IP
};

}  // namespace zrp2p
