#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "p2p/peer_server.h"

namespace zrp2p {

// Keeps the tracker told of the files of one video that this player holds. An id counts as reported only once its
// report was sent. The owner holds the timer lock.
class FileIdReporter {
 public:
  FileIdReporter(std::string key, PeerServer& tracker) : m_strKey(std::move(key)), m_tracker(tracker) {}

  // Reports what has changed; with `full`, as after a login, the whole set.
  void ReportFileID(int32_t taskId, std::set<std::string> held, bool full);
  // A login may have gone unheard, so the next report names every id again.
  void Repeat() { m_bRepeat = true; }
  void WithdrawAll();

 private:
  const std::string m_strKey;
  PeerServer& m_tracker;
  std::set<std::string> m_reported;
  bool m_bRepeat = false;
};

}  // namespace zrp2p
