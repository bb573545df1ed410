// The peers that one scheduler knows of, and its downloading channels to them. A channel that goes gives its
// outstanding requests back to the cache. The owner holds the timer lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "p2p/peer_channel.h"
#include "p2p/peer_server.h"
#include "store/cache/cache_manager.h"

namespace zrp2p {

// By NAT class; the last entry takes the unknown class and every other number.
template <class T>
using ByNat = std::array<T, static_cast<size_t>(NatType::Unknown) + 1>;

struct PeerStats {
  struct Handshakes {
    int64_t sent = 0;
    int64_t answered = 0;
    int64_t elapse = 0;  // ms, summed
  };

  Handshakes direct;
  ByNat<Handshakes> punched;
  int64_t punchesRelayed = 0;
  int64_t hellosRefused = 0;
  int64_t seedQueries = 0;
  int64_t seedAnswers = 0;
  int64_t answersWithSeeds = 0;
  PeerChannel::Counters channels;  // of the connected ones; filled in by TakeStats
};

class PeerPool {
 public:
  using Channels = std::vector<std::unique_ptr<PeerChannel>>;

  // Seed answers also come unasked. Where one would pass this size, the peers without a channel make room.
  static constexpr int32_t kMaxPoolSize = 1000;

  // Without a tracker client the pool stays empty.
  PeerPool(std::string key, CacheManager& cache, PeerServer* tracker, PeerListener& listener);

  void QuerySeed(const std::string& fileId, PeerServerListener& listener);
  void OnQuerySeedReturn(ByteSpan answer);
  // True on the calls on which the countdown runs out. Answers with few seeds make it longer.
  bool CountDownToSeedQuery();

  // With `punchUnpunched` also where the two NAT classes leave no known way through.
  void ConnectPeer(bool punchUnpunched);
  void CheckPunchingPeers();
  void OnPunchRelayed() { ++m_stats.punchesRelayed; }
  void OnHelloAnswer(int32_t channelId, bool accepted);
  // For a peer that already talks to this player, and so needs no handshake. The peer is its user id and IP together.
  void AddReciprocalChannel(const PeerInfo& peer);

  void RequestBitmaps(int32_t firstSequence);
  // The most reliable first, then the fastest.
  void SortPeers();
  void ExpireRequests();

  // At most one per call.
  void DeleteUselessPeer();
  void DeleteClosedPeer();
  void DeleteUnreachablePeers();
  void ReleasePeers();

  const Channels& Connected() const { return m_vConnected; }
  // Null when the channel is gone.
  PeerChannel* FindConnected(int32_t channelId) const;
  int32_t ConnectedCount() const { return static_cast<int32_t>(m_vConnected.size()); }
  int32_t PunchingCount() const { return static_cast<int32_t>(m_vPunching.size()); }
  int32_t PoolSize() const { return static_cast<int32_t>(m_mapPool.size()); }
  ByNat<int32_t> CountPoolByNat() const;
  // The counts start again at 0.
  PeerStats TakeStats();

 private:
  // A user id and the IP that the peer was named at. User ids are no secret: a stranger may write under any.
  using PeerKey = std::pair<int64_t, uint32_t>;

  static PeerKey KeyOf(const PeerInfo& peer) { return {peer.uin, peer.publicAddress.ip}; }
  std::unique_ptr<PeerChannel> MakeChannel(const PeerInfo& peer);
  bool HasTooManyChannels() const;
  // One made for the peer's entry, or one to its user id where one of the two may write from the other's IP.
  bool HasChannel(const PeerInfo& peer) const;
  // A connected channel to the user id that still hears its peer, wherever the peer writes from.
  bool HasAnsweringChannel(int64_t uin) const;
  void SendHello(PeerChannel& channel);
  void Punch(PeerChannel& channel);
  void GiveBackRequests(const PeerChannel& channel);
  // Takes the channel's peer out of the pool too, and returns the next channel.
  Channels::iterator Delete(Channels& channels, Channels::iterator channel);

  const std::string m_strKey;
  CacheManager& m_cache;
  PeerServer* const m_pTracker;
  PeerListener& m_listener;
  std::map<PeerKey, PeerInfo> m_mapPool;
  std::map<int32_t, PeerKey> m_mapChannelPeers;  // by channel id: the entry that the channel was made for
  // Entries whose greeting went unanswered while a channel to the same user id answered from elsewhere. They are not
  // greeted again for as long as that channel answers; a stranger who answers under the id never keeps the first
  // greeting from the tracker's peer.
  std::set<PeerKey> m_setGivenUp;
  Channels m_vPunching;
  Channels m_vConnected;
  int32_t m_nSeedCountdown;  // ticks
  int64_t m_nSeedBackOff = 1;
  PeerStats m_stats;
};

}  // namespace zrp2p
