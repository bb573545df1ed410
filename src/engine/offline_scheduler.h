// Downloads a whole video for later viewing. Nobody waits for it, so it has no times to keep: it takes segment after
// segment over HTTP and whatever peers have, and on the desktop it gives way to playback.
#pragma once

#include "engine/vod_scheduler.h"

namespace zrp2p {

class HLSOfflineScheduler final : public HLSVodScheduler {
 public:
  using HLSVodScheduler::HLSVodScheduler;
  ~HLSOfflineScheduler() override { OnStop(); }

 private:
  void OnSchedule(int32_t tick) override;
  void FastDownload() override;
  bool MayContinueWithPeers() const override { return !MustWait(); }
  bool IsP2PHour() const override;
  int32_t FirstWantedSequence() const override;

  // For the player, for the disk to take what memory is full of, or for the store to tell what an earlier run fetched.
  bool MustWait() const;
  // After a failed save, until the disk has all that belongs there.
  void SaveOwedSegments();
};

}  // namespace zrp2p
