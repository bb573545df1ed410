#include "engine/piece_planner.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "base/random.h"
#include "config/global_config.h"

namespace zrp2p {
namespace {

// How many pieces the channel may be asked for now.
int32_t FreeSlots(const PeerChannel& channel) {
  const int32_t free = channel.Requests().FreeWindow();
  return free < GlobalConfig::PeerMinWindowSize() || channel.IsFrozen() ? 0 : free;
}

// How many items at the front of a list that is not empty name consecutive pieces.
template <class Items, class Piece = std::identity>
int32_t LeadingRun(const Items& items, Piece piece = {}) {
  const auto last = std::ranges::adjacent_find(
      items, [](int32_t a, int32_t b) { return b != a + 1; }, piece);
  return static_cast<int32_t>(last == items.end() ? std::ssize(items) : last - items.begin() + 1);
}

bool Covers(ByteRange bytes, int32_t piece) {
  return piece >= bytes.start / kPieceSize && (bytes.end < 0 || piece <= bytes.end / kPieceSize);
}

}  // namespace

void PiecePlanner::CollectMissingPieces() {
  Clear();
  std::ranges::move(m_cache.GetMissingPieces(), std::back_inserter(m_candidates));
}

void PiecePlanner::Withdraw(const Range& range) {
  for (PieceCandidate& candidate : m_candidates) {
    if (candidate.sequenceId != range.sequence) continue;
    std::erase_if(candidate.pieces, [&](int32_t piece) { return Covers(range.bytes, piece); });
  }
  m_candidates.remove_if([](const PieceCandidate& candidate) { return candidate.pieces.empty(); });
}

void PiecePlanner::CountHolders() {
  for (PieceCandidate& candidate : m_candidates) {
    candidate.holderCount = static_cast<int32_t>(std::ranges::count_if(m_peers.Connected(), [&](const auto& channel) {
      return channel->HasPiece(candidate.sequenceId, candidate.block);
    }));
  }
}

void PiecePlanner::SortRarestFirst() {
  CountHolders();
  m_candidates.sort([](const PieceCandidate& a, const PieceCandidate& b) {
    return std::tie(a.holderCount, a.sequenceId, a.block) < std::tie(b.holderCount, b.sequenceId, b.block);
  });
}

std::optional<PiecePlanner::Range> PiecePlanner::PickUnheldRun() const {
  const auto unheld = static_cast<uint32_t>(std::ranges::count(m_candidates, 0, &PieceCandidate::holderCount));
  if (unheld == 0) return std::nullopt;
  const PieceCandidate& candidate = *std::next(m_candidates.begin(), publiclib::RandomBelow(unheld));
  const int32_t first = candidate.pieces.front();
  return Range{candidate.sequenceId, BytesOf(candidate.sequenceId, first, first + LeadingRun(candidate.pieces) - 1)};
}

void PiecePlanner::RequestFromChannel(PeerChannel& channel) {
  for (auto it = m_candidates.begin(); it != m_candidates.end() && FreeSlots(channel) > 0;) {
    it = RequestRun(channel, it);
  }
}

void PiecePlanner::Continue(PeerChannel& channel, int32_t sequence, int32_t piece) {
  if (FreeSlots(channel) <= 0) return;
  const int32_t block = m_cache.GetBlockIndex(sequence, piece);
  const auto same = std::ranges::find_if(m_candidates, [&](const PieceCandidate& candidate) {
    return candidate.sequenceId == sequence && candidate.block == block;
  });
  if (same != m_candidates.end()) RequestRun(channel, same);
  RequestFromChannel(channel);
}

std::optional<ByteRange> PiecePlanner::GetRequestedRange(int32_t sequence) const {
  int32_t first = INT32_MAX;
  int32_t last = -1;
  for (const auto& channel : m_peers.Connected()) {
    for (const PieceRequest& request : channel->Requests().GetRequests(sequence)) {
      first = std::min(first, request.piece);
      last = std::max(last, request.piece);
    }
  }
  // A segment can have shrunk since its pieces were asked for.
  if (last < 0 || m_cache.GetBlockIndex(sequence, first) < 0) return std::nullopt;
  return BytesOf(sequence, first, last);
}

std::optional<ByteRange> PiecePlanner::GetHoleRange(int32_t sequence) const {
  std::optional<int32_t> first;
  int32_t last = 0;
  for (const auto& channel : m_peers.Connected()) {
    const std::vector<PieceRequest> requests = channel->Requests().GetRequests(sequence);
    if (requests.empty()) continue;
    if (!first) first = requests.front().piece;
    last = requests.front().piece + LeadingRun(requests, &PieceRequest::piece) - 1;
  }
  if (!first || last < *first) return std::nullopt;
  return BytesOf(sequence, *first, last);
}

void PiecePlanner::TakeOverRequests(const Range& range) {
  for (const auto& channel : m_peers.Connected()) {
    std::vector<PieceRequest> requests = channel->Requests().GetRequests(range.sequence);
    std::erase_if(requests, [&](const PieceRequest& request) { return !Covers(range.bytes, request.piece); });
    channel->Requests().RemoveRequests(requests, PieceRequestTable::Reason::TakenOverByHttp);
  }
}

PiecePlanner::Candidates::iterator PiecePlanner::RequestRun(PeerChannel& channel, Candidates::iterator candidate) {
  if (!channel.HasPiece(candidate->sequenceId, candidate->block)) return std::next(candidate);
  std::vector<int32_t>& pieces = candidate->pieces;
  while (!pieces.empty()) {
    const int32_t count = std::min(LeadingRun(pieces), FreeSlots(channel));
    if (count <= 0) return std::next(candidate);
    // Marked first: the answers, and a failed check of their block, may come before the send returns.
    m_cache.SetPiecesRequestedFromPeer(candidate->sequenceId, pieces.front(), count);
    channel.SendDataReq(candidate->sequenceId, pieces.front(), count);
    pieces.erase(pieces.begin(), pieces.begin() + count);
  }
  return m_candidates.erase(candidate);
}

ByteRange PiecePlanner::BytesOf(int32_t sequence, int32_t firstPiece, int32_t lastPiece) const {
  return {firstPiece * kPieceSize, std::min((lastPiece + 1) * kPieceSize, m_cache.GetTsFileSize(sequence)) - 1};
}

}  // namespace zrp2p
