#include "engine/offline_scheduler.h"

#include <algorithm>

#include "base/timer.h"
#include "config/global_config.h"
#include "config/global_info.h"

namespace zrp2p {

void HLSOfflineScheduler::OnSchedule(int32_t tick) {
  UpdateSpeed();
  LogTick(SharedState::MemoryTotal());
  TendPeers();
  ReportIfDue(tick);
  if (m_cache.GetLastErrorCode() != kCacheOk || m_cache.IsFullOfUnsavedTs()) SaveOwedSegments();
  if (!HasUrl() || MustWait()) return;

  RetryPlaylist();
  if (!IsPlaylistPending()) FastDownload();
  m_cache.UpdateCodeRate();
  if (MayUsePeers()) {
    SchedulePeers(tick);
    DownloadFromPeers();
  }
  SendDebugInfo();
}

// The timer lock is held meanwhile, and the other downloads' ticks follow in the same pass: a write starts only while
// no thread waits for that lock or for the cache, so whoever comes waits for the one write under way at most.
void HLSOfflineScheduler::SaveOwedSegments() {
  while (!publiclib::TimerThread::Instance().IsLockWanted() && !m_cache.IsLockWanted() && m_cache.SaveNextTsToFile()) {
  }
}

void HLSOfflineScheduler::FastDownload() {
  if (MustWait() || !IsMasterIdle() || !MayRequestSegment()) return;
  const std::vector<TsInfo> next = m_cache.GetUnfinishedTs(1, true);
  if (next.empty() || m_slave.IsFetching(next.front().sequenceId)) return;

  const bool capped = IsP2PTime() && GlobalInfo::ZVMember() != 0;
  const int32_t maxSpeed = capped ? std::clamp(GlobalConfig::OfflineMinP2PSpeedKB(), 0, INT32_MAX / 1024) * 1024 : 0;
  m_master.SetMaxRecvSpeed(maxSpeed);
  m_slave.SetMaxRecvSpeed(maxSpeed);
  DownloadNextRange(next.front());
}

bool HLSOfflineScheduler::IsP2PHour() const { return GlobalConfig::IsOfflineP2PTime(); }

// No player moves the read position, so it would name the video's first segments for ever.
int32_t HLSOfflineScheduler::FirstWantedSequence() const {
  const std::vector<TsInfo> next = m_cache.GetUnfinishedTs(1);
  return next.empty() ? 0 : next.front().sequenceId;
}

bool HLSOfflineScheduler::MustWait() const {
  return (GlobalInfo::IsDesktopPlatform() && SharedState::VodOrLivePlaying()) || m_cache.IsFullOfUnsavedTs() ||
         m_cache.IsAwaitingStore();
}

}  // namespace zrp2p
