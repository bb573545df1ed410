#include "p2p/piece_request_table.h"

#include <algorithm>

#include "base/clock.h"
#include "config/global_config.h"

namespace zrp2p {

PieceRequestTable::PieceRequestTable() { m_stats.window = GlobalConfig::PeerMinWindowSize(); }

void PieceRequestTable::AddRequests(int32_t sequence, int32_t firstPiece, int32_t count) {
  PieceRequest request{sequence, firstPiece, GlobalConfig::PeerDefaultRecvTimeout(), GetTickCountMs()};
  const std::lock_guard lock(m_lock);
  for (int32_t i = 0; i < count; ++i) {
    request.piece = firstPiece + i;
    m_mapRequests.try_emplace({sequence, request.piece}, request);
  }
}

void PieceRequestTable::RemoveRequest(int32_t sequence, int32_t piece, Reason reason) {
  const std::lock_guard lock(m_lock);
  Remove(sequence, piece, reason);
}

void PieceRequestTable::RemoveRequests(std::span<const PieceRequest> requests, Reason reason) {
  const std::lock_guard lock(m_lock);
  for (const PieceRequest& request : requests) Remove(request.sequence, request.piece, reason);
}

std::vector<PieceRequest> PieceRequestTable::GetRequests(int32_t sequence) const {
  std::vector<PieceRequest> requests;
  const std::lock_guard lock(m_lock);
  for (const auto& [key, request] : m_mapRequests) {
    if (sequence < 0 || request.sequence == sequence) requests.push_back(request);
  }
  return requests;
}

std::vector<PieceRequest> PieceRequestTable::GetTimeoutRequests() const {
  std::vector<PieceRequest> requests = GetRequests();
  std::erase_if(requests, [](const PieceRequest& request) { return ElapsedMs(request.sendTime) <= request.timeoutMs; });
  return requests;
}

int32_t PieceRequestTable::FreeWindow() const {
  const std::lock_guard lock(m_lock);
  return std::max(m_stats.window, 0) - static_cast<int32_t>(m_mapRequests.size());
}

PieceRequestTable::Stats PieceRequestTable::GetStats() const {
  const std::lock_guard lock(m_lock);
  Stats stats = m_stats;
  if (stats.answered > 0) {
    stats.averageTimeMs = static_cast<int32_t>(std::min<int64_t>(m_nTotalTimeMs / stats.answered, INT32_MAX));
    stats.successRatio = static_cast<int32_t>(stats.answered * 10000 / (stats.answered + stats.failed));
  }
  return stats;
}

void PieceRequestTable::Remove(int32_t sequence, int32_t piece, Reason reason) {
  const auto found = m_mapRequests.find({sequence, piece});
  if (found == m_mapRequests.end()) return;
  ++(reason == Reason::Answered ? m_stats.answered : m_stats.failed);
  m_nTotalTimeMs += ElapsedMs(found->second.sendTime);
  if (reason == Reason::Answered) GrowWindow();
  if (reason == Reason::TimedOut) ShrinkWindow();
  m_mapRequests.erase(found);
}

// One step for each answer; in the steady phase and above the maximum, one step for each full window of answers.
void PieceRequestTable::GrowWindow() {
  int32_t& window = m_stats.window;
  const int32_t maximum = GlobalConfig::PeerMaxWindowSize();
  if (window >= std::max(kWindowCeiling, maximum)) return;
  if (!m_bSteady || window < maximum) {
    ++window;
  } else if (window == maximum) {
    m_nWindowCounter = -int64_t{window++};
  } else if (++m_nWindowCounter == 0) {
    m_nWindowCounter = -int64_t{++window};
  }
}

void PieceRequestTable::ShrinkWindow() {
  int32_t& window = m_stats.window;
  if (std::cmp_greater(window, m_mapRequests.size()) && window > GlobalConfig::PeerMinWindowSize()) --window;
  m_bSteady = true;
}

}  // namespace zrp2p
