// Follows a live stream with peers. They are asked for the rarest blocks first; HTTP fetches a block that none of them
// holds, so that it spreads, and rescues the oldest segment when time runs short.
#pragma once

#include "engine/live_http_scheduler.h"

namespace zrp2p {

class HLSLiveScheduler final : public HLSLiveHttpScheduler {
 public:
  HLSLiveScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache);
  ~HLSLiveScheduler() override { OnStop(); }

 private:
  void OnStart() override;
  void OnStop() override;
  void OnSuspend() override;
  void OnResume() override;
  void OnSchedule(int32_t tick) override;
  void OnReportTime(int32_t kind) override;
  void FastDownload() override;
  bool IsEmergency() const override;
  bool OnHttpFileSize(int32_t httpId, int32_t sequence, int64_t size) override;
  void OnHttpComplete(const SegmentResult& result) override;
  void OnHttpFailed(const SegmentResult& result) override;
  void OnPeerServerLogin() override { ReportLiveResource(true); }

  void JoinSwarm();
  void LeaveSwarm();
  void ReportLiveResource(bool add);
  void SchedulePeers(int32_t tick);
  void AdjustEmergencyTime();
  void DownloadFromPeers();
  void HttpUnheldPieces();
  void DownloadPieces(SegmentFetcher& fetcher, const PiecePlanner::Range& run);

  LiveTimeRules m_timeRules;
  bool m_bReported = false;  // the report that this player holds the stream was sent
};

}  // namespace zrp2p
