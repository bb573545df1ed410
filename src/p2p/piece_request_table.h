#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

namespace zrp2p {

struct PieceRequest {
  int32_t sequence = 0;
  int32_t piece = 0;
  int32_t timeoutMs = 0;
  uint64_t sendTime = 0;
};

// The pieces asked of one peer and not yet received, and the window that says how many there may be. Thread-safe:
// answers arrive on the UDP thread while the timer thread adds and expires requests.
class PieceRequestTable {
 public:
  enum class Reason { Answered, TimedOut, TakenOverByHttp };

  struct Stats {
    int32_t window = 0;
    int64_t answered = 0;
    int64_t failed = 0;
    int32_t successRatio = 8000;  // of 10000
    int32_t averageTimeMs = 1500;
  };

  static constexpr int32_t kAllSequences = -1;
  // A peer answers a whole window in one burst, and what its send buffer cannot hold is lost for a full time-out. Only
  // the two window settings can lift the window above this.
  static constexpr int32_t kWindowCeiling = 512;

  PieceRequestTable();

  // A piece that is already outstanding keeps its first send time.
  void AddRequests(int32_t sequence, int32_t firstPiece, int32_t count);
  // A piece that is not outstanding changes nothing.
  void RemoveRequest(int32_t sequence, int32_t piece, Reason reason);
  void RemoveRequests(std::span<const PieceRequest> requests, Reason reason);

  // Both list by sequence and piece, and leave the entries in the table.
  std::vector<PieceRequest> GetRequests(int32_t sequence = kAllSequences) const;
  std::vector<PieceRequest> GetTimeoutRequests() const;

  // The window less the outstanding requests; it can be negative.
  int32_t FreeWindow() const;
  Stats GetStats() const;

 private:
  // The caller holds the lock.
  void Remove(int32_t sequence, int32_t piece, Reason reason);
  void GrowWindow();
  void ShrinkWindow();

  mutable std::mutex m_lock;
  std::map<std::pair<int32_t, int32_t>, PieceRequest> m_mapRequests;
  Stats m_stats;
  int64_t m_nTotalTimeMs = 0;
  int64_t m_nWindowCounter = 0;  // above the maximum window: rises to 0, which earns the next step
  bool m_bSteady = false;        // from the first time-out on
};

}  // namespace zrp2p
