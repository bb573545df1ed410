#pragma once

#include <cstdint>

namespace zrp2p {

// Learns from the player's first reads how it goes through a video. There is one for all tasks, since they share the
// player. Guarded by the registry's lock.
class ReadPattern {
 public:
  // The player asks for the segment after the one it asked for last. The first time sets SharedState::DownloadMode.
  void CheckDownloadMode(bool previousWasReadToEnd);
  // The player has read an on-demand segment to its end. One that reads the first two and then jumps gets both fetched
  // ahead of a start position from then on.
  void CheckPreDownloadType(int32_t sequence);

 private:
  bool m_bModeKnown = false;
  int32_t m_nRequestTimes = 1;
  bool m_bReadInOrder = true;
};

}  // namespace zrp2p
