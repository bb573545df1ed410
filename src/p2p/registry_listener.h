#pragma once

#include <cstddef>

#include "p2p/peer_messages.h"

namespace zrp2p {

// What the peer network asks of the task registry. Every operation is called under the UDP session lock, so it only
// touches the queue of the registry's timer.
class RegistryListener {
 public:
  // Another player's hello, bitmap request, data request or close, for the task of `request.head.key`.
  virtual void PostPeerReq(PeerPacket request) = 0;
  // A tracker client has logged in and wants to hear of every file that this player holds.
  virtual void PostReportFileIDs() = 0;
  // The length of that queue. The dispatcher drops requests while it is long.
  virtual size_t PendingEvents() const = 0;

 protected:
  ~RegistryListener() = default;
};

// Takes the session lock, so the previous listener is not being called afterwards. Null removes the listener.
void SetRegistryListener(RegistryListener* listener);
// Null when there is none. The caller holds the session lock for as long as it uses the result.
RegistryListener* GetRegistryListener();

}  // namespace zrp2p
