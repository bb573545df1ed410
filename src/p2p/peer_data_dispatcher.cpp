#include "p2p/peer_data_dispatcher.h"

#include <algorithm>
#include <utility>

#include "base/host_calls.h"
#include "base/singleton.h"
#include "config/global_info.h"
#include "p2p/peer_channel.h"
#include "p2p/registry_listener.h"

namespace zrp2p {
namespace {

bool HasRoomForUploadChannel() { return SharedState::UploadChannelCount() < SharedState::MaxUploadChannels(); }

// Only a hello can be refused in words. Other requests time out at their sender.
void Refuse(const PeerPacket& request) {
  if (request.head.command != PeerCommand::HelloReq) return;
  SendPeerHelloRsp(0, request.head.uin, request.head.channelId, request.from, false);
}

void PassToHost(ByteSpan data, platform::Endpoint from) {
  const auto callback = PeerDataDispatcher::UdpRecvCallback();
  if (!callback.function) return;
  publiclib::CallHost([callback, bytes = ToBytes(data), from] {
    callback.function(callback.userData, bytes.data(), static_cast<int32_t>(bytes.size()), from.ip, from.port);
  });
}

}  // namespace

PeerDataDispatcher& PeerDataDispatcher::Instance() { return publiclib::Singleton<PeerDataDispatcher>(); }

void PeerDataDispatcher::Start() { m_session.Bind({}); }

bool PeerDataDispatcher::AdmitUploadChannel(const PeerPacket& request, bool mayRefuse) {
  if (request.head.command == PeerCommand::CloseUpload) return false;
  if (HasRoomForUploadChannel()) return true;
  if (mayRefuse) Refuse(request);
  return false;
}

void PeerDataDispatcher::OnPunchResult(int32_t channelId, int32_t result) {
  const std::lock_guard lock(m_lock);
  if (const auto found = m_mapChannels.find(channelId); found != m_mapChannels.end())
    found->second->OnPunchResult(result);
}

void PeerDataDispatcher::AddChannel(PeerChannel& channel) {
  const std::lock_guard lock(m_lock);
  m_mapChannels[channel.Id()] = &channel;
}

void PeerDataDispatcher::RemoveChannel(const PeerChannel& channel) {
  const std::lock_guard lock(m_lock);
  m_mapChannels.erase(channel.Id());
}

void PeerDataDispatcher::OnRecv(ByteSpan data, platform::Endpoint from) {
  if (data.empty()) return;
  auto [hasHead, packet] = DecodePeerMessage(data, from);
  if (!hasHead) PassToHost(data, from);
  if (!packet) return;
  if (IsPeerRequest(packet->head.command)) {
    OnRequest(std::move(*packet));
  } else {
    OnAnswer(*packet);
  }
}

// A hello comes in several copies. Those behind the one that took the last channel must not be refused.
void PeerDataDispatcher::OnRequest(PeerPacket request) {
  if (GlobalInfo::IsUploadSpeedLimitReached() || (!HasRoomForUploadChannel() && !HasUploadChannel(request.head))) {
    return Refuse(request);
  }
  RegistryListener* registry = GetRegistryListener();
  if (registry && registry->PendingEvents() < kMaxPendingRequests) registry->PostPeerReq(std::move(request));
}

void PeerDataDispatcher::OnAnswer(const PeerPacket& answer) {
  const std::lock_guard lock(m_lock);
  const auto found = m_mapChannels.find(answer.head.channelId);
  if (found != m_mapChannels.end()) found->second->OnRecvPacket(answer);
}

bool PeerDataDispatcher::HasUploadChannel(const PeerProtocolHead& head) {
  const std::lock_guard lock(m_lock);
  return std::ranges::any_of(m_mapChannels, [&](const auto& entry) {
    const PeerChannel& channel = *entry.second;
    return channel.IsUploading() && channel.PeerUin() == head.uin && channel.Key() == head.key;
  });
}

}  // namespace zrp2p
