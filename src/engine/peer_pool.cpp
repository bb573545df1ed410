#include "engine/peer_pool.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "p2p/punch_method.h"

namespace zrp2p {
namespace {

size_t NatIndex(NatType nat) { return static_cast<size_t>(std::min(nat, NatType::Unknown)); }

PunchMethod MethodFor(const PeerInfo& peer) { return GetPunchMethod(SharedState::Nat(), peer.natType); }

// A peer writes from its public IP, or from inside when that IP is this player's public IP too.
bool MayWriteFrom(const PeerInfo& peer, uint32_t ip) {
  return ip == peer.publicAddress.ip ||
         (peer.publicAddress.ip == SharedState::PublicAddress().ip && ip == peer.innerAddress.ip);
}

}  // namespace

PeerPool::PeerPool(std::string key, CacheManager& cache, PeerServer* tracker, PeerListener& listener)
    : m_strKey(std::move(key)),
      m_cache(cache),
      m_pTracker(tracker),
      m_listener(listener),
      m_nSeedCountdown(GlobalConfig::QuerySeedInterval()) {}

void PeerPool::QuerySeed(const std::string& fileId, PeerServerListener& listener) {
  if (!m_pTracker || fileId.empty()) return;
  const int32_t count = GlobalConfig::QuerySeedNum();
  if (m_pTracker->AddQuerySeedListener(fileId, static_cast<uint16_t>(count), &listener) != kPsOk) {
    LOG_INFO("keyid: %s, QuerySeed(%s, %d) failed", m_strKey.c_str(), fileId.c_str(), count);
    return;
  }
  LOG_INFO("keyid: %s, QuerySeed(%s, %d) ok", m_strKey.c_str(), fileId.c_str(), count);
  ++m_stats.seedQueries;
}

void PeerPool::OnQuerySeedReturn(ByteSpan answer) {
  std::vector<PeerInfo> seeds;
  if (!m_pTracker || DecodeQuerySeedRsp(answer, m_pTracker->Uin(), seeds) != kPsOk) return;
  ++m_stats.seedAnswers;
  if (!seeds.empty()) ++m_stats.answersWithSeeds;
  if (PoolSize() + std::ssize(seeds) > kMaxPoolSize) {
    std::erase_if(m_mapPool, [this](const auto& entry) { return !HasChannel(entry.second); });
  }
  for (const PeerInfo& seed : seeds) m_mapPool.try_emplace(KeyOf(seed), seed);

  if (std::ssize(seeds) >= GlobalConfig::QuerySeedNum()) {
    m_nSeedBackOff = 1;
    m_nSeedCountdown = GlobalConfig::QuerySeedInterval();
    return;
  }
  const int64_t interval = ++m_nSeedBackOff * GlobalConfig::QuerySeedInterval();
  m_nSeedCountdown = static_cast<int32_t>(std::min<int64_t>(interval, GlobalConfig::QuerySeedMaxInterval()));
}

bool PeerPool::CountDownToSeedQuery() {
  if (--m_nSeedCountdown > 0) return false;
  m_nSeedCountdown = GlobalConfig::QuerySeedInterval();
  return true;
}

void PeerPool::ConnectPeer(bool punchUnpunched) {
  std::erase_if(m_setGivenUp, [this](const PeerKey& key) { return !HasAnsweringChannel(key.first); });
  for (auto& [key, peer] : m_mapPool) {
    if (HasTooManyChannels()) {
      LOG_INFO("keyid: %s, punch peer Num too much, ConnectedPeerNum: %d, PunchingPeerNum: %d, return",
               m_strKey.c_str(), ConnectedCount(), PunchingCount());
      return;
    }
    // A peer behind this player's public IP may have asked from inside and have a channel there already.
    if (peer.kind != PeerKind::NotTried || HasChannel(peer) || m_setGivenUp.contains(key)) continue;
    const PunchMethod method = MethodFor(peer);
    if (method != PunchMethod::Direct && method != PunchMethod::Relay && !punchUnpunched) {
      peer.kind = PeerKind::Unreachable;
      continue;
    }
    peer.kind = PeerKind::Connecting;
    PeerChannel& channel = *m_vPunching.emplace_back(MakeChannel(peer));
    if (method == PunchMethod::Direct) {
      SendHello(channel);
    } else {
      Punch(channel);
    }
  }
}

void PeerPool::CheckPunchingPeers() {
  for (auto it = m_vPunching.begin(); it != m_vPunching.end();) {
    PeerChannel& channel = **it;
    if (channel.MsSinceHello() > GlobalConfig::PunchTimeout()) {
      if (channel.ConnectAttempts() >= GlobalConfig::PunchMaxPunchTimes()) {
        // The peer may reach the tracker from another address than this player, and answer where it writes from.
        const auto made = m_mapChannelPeers.find(channel.Id());
        if (made != m_mapChannelPeers.end() && HasAnsweringChannel(channel.PeerUin())) {
          m_setGivenUp.insert(made->second);
        }
        it = Delete(m_vPunching, it);
        continue;
      }
      if (MethodFor(channel.Peer()) == PunchMethod::Direct && !GlobalConfig::PunchRetryPeer()) {
        SendHello(channel);
      } else {
        Punch(channel);
      }
    }
    ++it;
  }
}

void PeerPool::OnHelloAnswer(int32_t channelId, bool accepted) {
  const auto found = std::ranges::find(m_vPunching, channelId, &PeerChannel::Id);
  if (found == m_vPunching.end()) return;
  const PeerChannel& channel = *m_vConnected.emplace_back(std::move(*found));
  m_vPunching.erase(found);

  const PeerInfo peer = channel.Peer();
  auto& handshakes = MethodFor(peer) == PunchMethod::Direct ? m_stats.direct : m_stats.punched[NatIndex(peer.natType)];
  ++handshakes.answered;
  handshakes.elapse += channel.ConnectTimeMs();
  if (!accepted) ++m_stats.hellosRefused;
  const auto made = m_mapChannelPeers.find(channelId);
  const PeerKey key = made != m_mapChannelPeers.end() ? made->second : KeyOf(peer);
  m_mapPool.try_emplace(key, peer).first->second.kind = accepted ? PeerKind::Connected : PeerKind::Refused;
}

// Strangers can ask under ever new user ids, far faster than useless channels are deleted. They can also ask under the
// id of a peer that the tracker names, which keeps its own entry and channel at its own IP.
void PeerPool::AddReciprocalChannel(const PeerInfo& peer) {
  if (!m_pTracker || HasTooManyChannels() || HasChannel(peer)) return;
  m_vConnected.push_back(MakeChannel(peer));
  m_mapPool.insert_or_assign(KeyOf(peer), peer).first->second.kind = PeerKind::Connected;
}

void PeerPool::RequestBitmaps(int32_t firstSequence) {
  for (const auto& channel : m_vConnected) channel->SendBitmapReq(std::max(firstSequence, 0));
}

void PeerPool::SortPeers() {
  // Answers keep changing the figures, and a sort needs them to stand still.
  std::map<int32_t, std::pair<int32_t, int32_t>> ranks;
  for (const auto& channel : m_vConnected) {
    const PieceRequestTable::Stats stats = channel->Requests().GetStats();
    ranks[channel->Id()] = {-stats.successRatio, stats.averageTimeMs};
  }
  std::ranges::sort(m_vConnected, {}, [&](const auto& channel) { return ranks[channel->Id()]; });
}

void PeerPool::ExpireRequests() {
  for (const auto& channel : m_vConnected) {
    const std::vector<PieceRequest> expired = channel->Requests().GetTimeoutRequests();
    channel->Requests().RemoveRequests(expired, PieceRequestTable::Reason::TimedOut);
    for (const PieceRequest& request : expired) m_cache.ClearPieceRequest(request.sequence, request.piece);
  }
}

void PeerPool::DeleteUselessPeer() {
  auto useless = std::ranges::find_if(m_vConnected, &PeerChannel::IsRecvTimeout);
  if (useless == m_vConnected.end()) {
    if (m_vConnected.empty() || ConnectedCount() < GlobalConfig::MaxConnectedPeerNum()) return;
    useless = std::ranges::find_if(m_vConnected, &PeerChannel::IsRecvDataTimeout);
    if (useless == m_vConnected.end()) --useless;
  }
  const PeerInfo peer = (*useless)->Peer();
  LOG_INFO("keyid: %s, delete peer, uin: %" PRId64 ", ip: %s, port: %u", m_strKey.c_str(), peer.uin,
           IpToString(peer.publicAddress.ip).c_str(), peer.publicAddress.port);
  Delete(m_vConnected, useless);
}

void PeerPool::DeleteClosedPeer() {
  for (auto it = m_vConnected.begin(); it != m_vConnected.end();) {
    it = (*it)->IsClosed() ? Delete(m_vConnected, it) : it + 1;
  }
}

void PeerPool::DeleteUnreachablePeers() {
  std::erase_if(m_mapPool, [](const auto& entry) { return entry.second.kind == PeerKind::Unreachable; });
}

void PeerPool::ReleasePeers() {
  for (const auto& channel : m_vConnected) GiveBackRequests(*channel);
  m_vConnected.clear();
  m_vPunching.clear();
  m_mapChannelPeers.clear();
  m_mapPool.clear();
  m_setGivenUp.clear();
}

PeerChannel* PeerPool::FindConnected(int32_t channelId) const {
  const auto found = std::ranges::find(m_vConnected, channelId, &PeerChannel::Id);
  return found == m_vConnected.end() ? nullptr : found->get();
}

ByNat<int32_t> PeerPool::CountPoolByNat() const {
  ByNat<int32_t> counts{};
  for (const auto& [key, peer] : m_mapPool) ++counts[NatIndex(peer.natType)];
  return counts;
}

PeerStats PeerPool::TakeStats() {
  for (const auto& channel : m_vConnected) {
    const PeerChannel::Counters counters = channel->TakeCounters();
    m_stats.channels.bitmapRequests += counters.bitmapRequests;
    m_stats.channels.bitmapAnswers += counters.bitmapAnswers;
    m_stats.channels.piecesRequested += counters.piecesRequested;
    m_stats.channels.dataAnswers += counters.dataAnswers;
  }
  return std::exchange(m_stats, {});
}

std::unique_ptr<PeerChannel> PeerPool::MakeChannel(const PeerInfo& peer) {
  auto channel = std::make_unique<PeerChannel>(m_strKey, m_pTracker->CurrentUin(), peer, m_listener);
  m_mapChannelPeers.emplace(channel->Id(), KeyOf(peer));
  return channel;
}

bool PeerPool::HasTooManyChannels() const {
  return PunchingCount() + ConnectedCount() > GlobalConfig::MaxPunchPeerNum();
}

// A channel to a player behind this one's public IP moves inside when the player answers from there.
bool PeerPool::HasChannel(const PeerInfo& peer) const {
  const auto samePeer = [&](const auto& channel) {
    const PeerInfo other = channel->Peer();
    return other.uin == peer.uin &&
           (MayWriteFrom(other, peer.publicAddress.ip) || MayWriteFrom(peer, other.publicAddress.ip));
  };
  const auto madeFor = [&](const auto& entry) { return entry.second == KeyOf(peer); };
  return std::ranges::any_of(m_mapChannelPeers, madeFor) || std::ranges::any_of(m_vPunching, samePeer) ||
         std::ranges::any_of(m_vConnected, samePeer);
}

bool PeerPool::HasAnsweringChannel(int64_t uin) const {
  return std::ranges::any_of(m_vConnected, [&](const auto& channel) {
    return channel->PeerUin() == uin && channel->HasHeardPeer() && !channel->IsClosed() && !channel->IsRecvTimeout();
  });
}

void PeerPool::SendHello(PeerChannel& channel) {
  ++m_stats.direct.sent;
  channel.SendHelloReq();
}

void PeerPool::Punch(PeerChannel& channel) {
  ++m_stats.punched[NatIndex(channel.Peer().natType)].sent;
  channel.Connect(m_pTracker);
}

void PeerPool::GiveBackRequests(const PeerChannel& channel) {
  for (const PieceRequest& request : channel.Requests().GetRequests()) {
    m_cache.ClearPieceRequest(request.sequence, request.piece);
  }
}

PeerPool::Channels::iterator PeerPool::Delete(Channels& channels, Channels::iterator channel) {
  if (const auto entry = m_mapChannelPeers.extract((*channel)->Id())) m_mapPool.erase(entry.mapped());
  GiveBackRequests(**channel);
  return channels.erase(channel);
}

}  // namespace zrp2p
