// Follows a live stream over HTTP alone: it refreshes the playlist until that ends and fetches one segment at a time.
#pragma once

#include "engine/scheduler.h"

namespace zrp2p {

class HLSLiveHttpScheduler : public IScheduler {
 public:
  // `p2pStream` says that the URL asked for peers, which were not allowed.
  HLSLiveHttpScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache,
                       bool p2pStream);
  ~HLSLiveHttpScheduler() override { OnStop(); }

 protected:
  HLSLiveHttpScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache,
                       PeerServer* tracker, bool p2pStream);

  void OnStart() override;
  void OnStop() override;
  void OnSuspend() override;
  void OnResume() override;
  void OnHttpComplete(const SegmentResult& result) override;
  void OnHttpFailed(const SegmentResult& result) override;

  void KeepPlaylistFresh(int32_t tick);
  ReportItem BeginLiveReport(int32_t kind, P2PFlag flag);

 private:
  void OnSchedule(int32_t tick) override;
  void OnReportTime(int32_t kind) override;
  void FastDownload() override;
  void UpdateM3u8Context(const M3u8Context& playlist) final;
  bool IsEmergency() const override { return m_times.IsEmergency(GetTotalRemainTime()); }
  // In ticks.
  int32_t RefreshPeriod() const;

  int32_t m_nDiscontinuities = 0;  // since the last report; one that several playlists show counts once
  bool m_bInDiscontinuity = false;
  int32_t m_nRefreshPeriod = 0;  // that the last playlist's window allows; 0 before the first
};

}  // namespace zrp2p
