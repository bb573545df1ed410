#include "p2p/server_client.h"

#include <algorithm>
#include <deque>
#include <map>

#include "base/clock.h"
#include "base/singleton.h"
#include "base/udp_service.h"
#include "p2p/peer_messages.h"

namespace zrp2p {
namespace {

// An older request counts as lost, and no longer stands before a later one.
constexpr int32_t kAnswerWindowMs = 3000;
constexpr size_t kMaxRequests = 512;

}  // namespace

class ServerClient::Multiplexer final : private publiclib::IUdpSession {
 public:
  void Listen(ServerClient* client, const std::vector<platform::Endpoint>& servers) {
    for (auto& [server, clients] : m_mapClients) std::erase(clients, client);
    for (const platform::Endpoint server : servers) {
      if (!server.IsSet()) continue;
      std::vector<ServerClient*>& clients = m_mapClients[server];
      if (clients.empty() || clients.back() != client) clients.push_back(client);
      m_service.RegisterSession(server, this);
    }
    std::erase_if(m_mapClients, [this](const auto& entry) {
      if (entry.second.empty()) m_service.UnregisterSession(entry.first, this);
      return entry.second.empty();
    });
  }

  bool Send(ServerClient* client, ByteSpan data, platform::Endpoint server, std::string topic) {
    if (m_service.SendTo(data, server) != std::ssize(data)) return false;
    if (!topic.empty()) m_requests.push_back({client, server, std::move(topic), GetTickCountMs()});
    if (m_requests.size() > kMaxRequests) m_requests.pop_front();
    return true;
  }

  void ForgetRequests(const ServerClient* client) {
    std::erase_if(m_requests, [client](const Request& request) { return request.client == client; });
  }

 private:
  struct Request {
    ServerClient* client;
    platform::Endpoint server;
    std::string topic;
    uint64_t sentTime;
  };

  // The clients with the strongest claim to a datagram. They speak one protocol, so they agree on its topic.
  struct Claimants {
    Claim claim;
    std::vector<ServerClient*> clients;
  };

  void OnRecv(ByteSpan data, platform::Endpoint from) override {
    const Claimants claimants = FindClaimants(data, from);
    const Claim::Strength strength = claimants.claim.strength;
    if (strength == Claim::Strength::None ||
        (strength == Claim::Strength::Unreadable && DecodePeerMessage(data, from).packet)) {
      return m_service.DispatchUnclaimed(data, from);
    }
    TakeAsker(claimants, from)->OnUdpRecv(data, from);
  }

  void OnError(int32_t) override {}

  Claimants FindClaimants(ByteSpan data, platform::Endpoint from) const {
    Claimants best;
    for (ServerClient* client : m_mapClients.at(from)) {
      Claim claim = client->Examine(data, from);
      if (claim.strength > best.claim.strength) {
        best = {std::move(claim), {client}};
      } else if (claim.strength == best.claim.strength) {
        best.clients.push_back(client);
      }
    }
    return best;
  }

  // The claimant whose request fits best; that request is answered now.
  ServerClient* TakeAsker(const Claimants& claimants, platform::Endpoint from) {
    const auto fits = [&](const Request& request) {
      return request.topic == claimants.claim.topic && std::ranges::count(claimants.clients, request.client) > 0;
    };
    // A tracker may have another server answer a seed query, so a request to another address fits too, but less.
    const auto rank = [&](const Request& request) {
      return std::tuple(!fits(request), request.server != from, std::max(ElapsedMs(request.sentTime), kAnswerWindowMs));
    };
    const auto best = std::ranges::min_element(m_requests, {}, rank);
    if (best == m_requests.end() || !fits(*best)) return claimants.clients.front();
    ServerClient* const client = best->client;
    m_requests.erase(best);
    return client;
  }

  publiclib::UdpService& m_service = publiclib::UdpService::Instance();
  std::map<platform::Endpoint, std::vector<ServerClient*>> m_mapClients;
  std::deque<Request> m_requests;  // in the order sent
};

ServerClient::ServerClient() : m_multiplexer(publiclib::Singleton<Multiplexer>()) {}

ServerClient::~ServerClient() {
  const auto lock = publiclib::UdpService::Lock();
  StopListening();
}

void ServerClient::ListenTo(const std::vector<platform::Endpoint>& servers) { m_multiplexer.Listen(this, servers); }

void ServerClient::StopListening() {
  ListenTo({});
  m_multiplexer.ForgetRequests(this);
}

bool ServerClient::SendToServer(ByteSpan data, platform::Endpoint server, std::string topic) {
  return m_multiplexer.Send(this, data, server, std::move(topic));
}

}  // namespace zrp2p
