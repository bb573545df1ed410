// The UDP socket, the tracker and the punch server, for the host's own use.
#include "api/export.h"
#include "base/strings.h"
#include "base/udp_service.h"
#include "config/shared_state.h"
#include "p2p/peer_data_dispatcher.h"
#include "p2p/peer_server.h"
#include "p2p/punch_method.h"

using namespace zrp2p;

namespace {

template <class Function>
Function SetCallback(Record<HostFunction<Function>>& slot, Function callback, uintptr_t userData) {
  Export(kNothing, [&] { slot.Set({callback, userData}); });
  return callback;
}

std::vector<std::string> AsTexts(const uint32_t* fileIds, int32_t count) {
  std::vector<std::string> texts;
  for (int32_t i = 0; fileIds && i < count; ++i) texts.push_back(std::to_string(fileIds[i]));
  return texts;
}

void CopyEndpoint(Endpoint endpoint, uint32_t* ip, uint16_t* port) {
  if (ip) *ip = endpoint.ip;
  if (port) *port = endpoint.port;
}

}  // namespace

int32_t ZRP2P_CALL SendUdpData(const void* data, int32_t length, uint32_t ip, uint16_t port, int32_t flags) {
  if (!data || length < 1) return kFailed;
  const ByteSpan bytes(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  return Export(kNothing, kFailed, [&] { return publiclib::UdpService::Instance().SendTo(bytes, {ip, port}, flags); });
}

ZRP2P_UdpRecvCallback ZRP2P_CALL SetUdpRecvCallback(ZRP2P_UdpRecvCallback callback, uintptr_t userData) {
  return SetCallback(PeerDataDispatcher::UdpRecvCallback, callback, userData);
}

int32_t ZRP2P_CALL QuerySeed(uint32_t fileId, int32_t count) {
  if (fileId == 0) return kFailed;
  return Export(kNothing, kFailed, [&] {
    return PeerServer::Instance().SendQuerySeedReq(std::to_string(fileId), static_cast<uint16_t>(count));
  });
}

ZRP2P_QuerySeedCallback ZRP2P_CALL SetQuerySeedCallback(ZRP2P_QuerySeedCallback callback, uintptr_t userData) {
  return SetCallback(PeerServer::QuerySeedCallback, callback, userData);
}

int32_t ZRP2P_CALL RelayPunchReq(int32_t channelId, uint32_t uinLow, uint32_t uinHigh, uint32_t punchIp,
                                 uint32_t punchPort) {
  const auto uin = static_cast<int64_t>(uint64_t{uinHigh} << 32 | uinLow);
  return Export(kNothing, kFailed, [&] {
    return PeerServer::Instance().RelayPunchReq(channelId, uin, {punchIp, static_cast<uint16_t>(punchPort)});
  });
}

ZRP2P_RelayReqCallback ZRP2P_CALL SetRelayReqCallback(ZRP2P_RelayReqCallback callback, uintptr_t userData) {
  return SetCallback(PunchHelper::RelayReqCallback, callback, userData);
}

ZRP2P_RelayRspCallback ZRP2P_CALL SetRelayRspCallback(ZRP2P_RelayRspCallback callback, uintptr_t userData) {
  return SetCallback(PunchHelper::RelayRspCallback, callback, userData);
}

int32_t ZRP2P_CALL TestPunchType(int32_t peerNatType) {
  return static_cast<int32_t>(GetPunchMethod(SharedState::Nat(), peerNatType));
}

int32_t ZRP2P_CALL GetNATType() { return static_cast<int32_t>(SharedState::Nat()); }

int32_t ZRP2P_CALL GetUdpIPAndPort(uint32_t* localIp, uint16_t* localPort, uint32_t* outerIp, uint16_t* outerPort) {
  Export(kNothing, [&] {
    CopyEndpoint(SharedState::LocalAddress(), localIp, localPort);
    CopyEndpoint(SharedState::PublicAddress(), outerIp, outerPort);
  });
  return 0;
}

int64_t ZRP2P_CALL GetPeerServerUin() {
  return Export(kNothing, int64_t{0}, [] { return PeerServer::Instance().Uin(); });
}

int32_t ZRP2P_CALL ReportFileID(const uint32_t* added, int32_t addedCount, const uint32_t* removed,
                                int32_t removedCount) {
  Export(kNothing, [&] {
    PeerServer::Instance().ReportResource(AsTexts(added, addedCount), AsTexts(removed, removedCount), false);
  });
  return 0;
}
