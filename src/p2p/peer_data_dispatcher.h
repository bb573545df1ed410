#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "base/udp_service.h"
#include "config/host_callback.h"
#include "config/values.h"
#include "p2p/peer_messages.h"

namespace zrp2p {

class PeerChannel;

// Receives every datagram that no server's session claims. Answers go to the channel that asked, at once on the UDP
// thread; other players' requests go to the task registry (see registry_listener.h); whatever is no peer message goes
// to the host.
class PeerDataDispatcher {
 public:
  // Requests are dropped while the registry has this many events waiting.
  static constexpr size_t kMaxPendingRequests = 2048;

  static inline constinit Record<HostFunction<ZRP2P_UdpRecvCallback>> UdpRecvCallback;

  static PeerDataDispatcher& Instance();

  // Registers with the UDP service. Closing that service ends the registration, so every Init calls this.
  void Start();

  // Asked on the timer thread before an uploading channel, or a task to hold one, is made for a request. False for a
  // close, and at the limit of upload channels; a hello is then refused, so that its sender gives up at once, unless
  // `mayRefuse` is false.
  static bool AdmitUploadChannel(const PeerPacket& request, bool mayRefuse = true);

  // The punch server's answer to a channel's punch request; 0 means that the peer accepted.
  void OnPunchResult(int32_t channelId, int32_t result);

 private:
  friend class PeerChannel;

  void AddChannel(PeerChannel& channel);
  void RemoveChannel(const PeerChannel& channel);

  void OnRecv(ByteSpan data, platform::Endpoint from);
  void OnRequest(PeerPacket request);
  void OnAnswer(const PeerPacket& answer);
  bool HasUploadChannel(const PeerProtocolHead& head);

  std::mutex m_lock;  // guards the map and every use of a channel found in it
  std::map<int32_t, PeerChannel*> m_mapChannels;
  publiclib::UdpSession<PeerDataDispatcher> m_session{this, &PeerDataDispatcher::OnRecv};
};

}  // namespace zrp2p
