// Hands a cache's missing pieces out to the connected peers, and takes them back for HTTP. The candidates are listed
// once per tick and used up as the peers' windows open. The owner holds the timer lock.
#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "engine/peer_pool.h"
#include "store/cache/cache_manager.h"

namespace zrp2p {

class PiecePlanner {
 public:
  struct Range {
    int32_t sequence = 0;
    ByteRange bytes;
  };

  PiecePlanner(CacheManager& cache, const PeerPool& peers) : m_cache(cache), m_peers(peers) {}

  // Replaces the candidates.
  void CollectMissingPieces();
  void Clear() { m_candidates.clear(); }
  // HTTP is fetching these bytes, so no peer is to be asked for them.
  void Withdraw(const Range& range);
  // Counts the holders of each candidate and puts the rarest first, the oldest among equals.
  void SortRarestFirst();
  // After SortRarestFirst: the first run of missing pieces of a block, picked at random, that no peer holds.
  std::optional<Range> PickUnheldRun() const;

  // Fills the channel's window with pieces that its peer holds, in the candidates' order.
  void RequestFromChannel(PeerChannel& channel);
  // The same after a piece has arrived, but beginning with the rest of that piece's block.
  void Continue(PeerChannel& channel, int32_t sequence, int32_t piece);

  // From the first to the last piece of the segment that is asked of any peer.
  std::optional<ByteRange> GetRequestedRange(int32_t sequence) const;
  // From the first channel's leading run of requests to the end of the last channel's.
  std::optional<ByteRange> GetHoleRange(int32_t sequence) const;
  // For a range that HTTP has begun to fetch.
  void TakeOverRequests(const Range& range);

 private:
  using Candidates = std::list<PieceCandidate>;

  void CountHolders();
  // Returns the next candidate; one that is used up leaves the list.
  Candidates::iterator RequestRun(PeerChannel& channel, Candidates::iterator candidate);
  ByteRange BytesOf(int32_t sequence, int32_t firstPiece, int32_t lastPiece) const;

  CacheManager& m_cache;
  const PeerPool& m_peers;
  Candidates m_candidates;  // none is empty
};

}  // namespace zrp2p
