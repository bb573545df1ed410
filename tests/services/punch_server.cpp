#include "services/punch_server.h"

#include <algorithm>

#include "base/strings.h"
#include "wire/zel_stream.h"

namespace services {
namespace {

using namespace zrp2p;

// Targets that have died never answer.
constexpr size_t kMaxOpenRelays = 1024;

}  // namespace

PunchServer::PunchServer(Endpoint address)
    : m_server(address, 1, [this](size_t, ByteSpan data, Endpoint from) { OnDatagram(data, from); }) {}

void PunchServer::SetRedirect(std::optional<Endpoint> server) {
  const std::lock_guard lock(m_lock);
  m_redirect = server;
}

void PunchServer::SetDown(bool down) {
  const std::lock_guard lock(m_lock);
  m_bDown = down;
}

void PunchServer::Restart() {
  const std::lock_guard lock(m_lock);
  m_mapPlayers.clear();
  m_relays.clear();
}

std::map<uint32_t, Endpoint> PunchServer::Players() const {
  const std::lock_guard lock(m_lock);
  return m_mapPlayers;
}

int PunchServer::RequestCount(PunchCommand command) const {
  const std::lock_guard lock(m_lock);
  return m_mapRequestCounts.contains(command) ? m_mapRequestCounts.at(command) : 0;
}

void PunchServer::OnDatagram(ByteSpan data, Endpoint from) {
  const auto message = kor::Decode<PunchMessage>(data);
  if (!message || message->head.protocol != kPunchProtocol) return;
  const std::lock_guard lock(m_lock);
  ++m_mapRequestCounts[message->head.command];
  if (m_bDown) return;

  switch (message->head.command) {
    case PunchCommand::Login:
    case PunchCommand::Logout:
    case PunchCommand::Heartbeat:
      if (const auto request = kor::Decode<PunchLoginReq>(data)) OnPlayerMessage(*request, from);
      break;
    case PunchCommand::RelayReq:
      if (const auto request = kor::Decode<PunchRelayReq>(data)) OnRelayReq(*request, from);
      break;
    case PunchCommand::PunchRsp:
      if (const auto answer = kor::Decode<PunchRelayRsp>(data)) OnPunchRsp(*answer, from);
      break;
    default: break;
  }
}

void PunchServer::OnPlayerMessage(const PunchLoginReq& message, Endpoint from) {
  const auto answer = [&](PunchCommand command, int32_t result, Endpoint address) {
    const PunchServerRsp body{PunchProtocolHead::For(command), result, IpToString(address.ip), address.port};
    m_server.Send(0, kor::Encode(body), from);
  };
  const auto player = m_mapPlayers.find(message.uin);
  const bool known = player != m_mapPlayers.end() && player->second == from;

  if (message.head.command == PunchCommand::Heartbeat) {
    answer(PunchCommand::HeartbeatRsp, known ? 0 : kPunchResultLoginAgain, from);
  } else if (message.head.command == PunchCommand::Logout) {
    if (known) m_mapPlayers.erase(player);
  } else if (m_redirect) {
    answer(PunchCommand::RedirectRsp, 0, *m_redirect);
  } else {
    m_mapPlayers[message.uin] = from;
    answer(PunchCommand::LoginRsp, 0, from);
  }
}

void PunchServer::OnRelayReq(PunchRelayReq request, Endpoint from) {
  const auto target = m_mapPlayers.find(request.targetUin);
  if (target == m_mapPlayers.end()) return AnswerRelay(from, request.channelId, kUnknownTarget);
  m_relays.push_back({from, target->second, request.channelId});
  if (m_relays.size() > kMaxOpenRelays) m_relays.pop_front();
  request.head.command = PunchCommand::PunchReq;
  m_server.Send(0, kor::Encode(request), target->second);
}

void PunchServer::OnPunchRsp(const PunchRelayRsp& answer, Endpoint from) {
  const auto relay = std::ranges::find_if(
      m_relays, [&](const Relay& open) { return open.target == from && open.channelId == answer.channelId; });
  if (relay == m_relays.end()) return;
  AnswerRelay(relay->requester, answer.channelId, answer.result);
  m_relays.erase(relay);
}

void PunchServer::AnswerRelay(Endpoint requester, int32_t channelId, int32_t result) const {
  const PunchRelayRsp answer{PunchProtocolHead::For(PunchCommand::RelayRsp), channelId, result};
  m_server.Send(0, kor::Encode(answer), requester);
}

}  // namespace services
