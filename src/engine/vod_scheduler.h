// The scheduler of every on-demand task. It keeps a stretch of video ready ahead of the player: over HTTP while that is
// short, from peers once it is long enough to wait for them.
#pragma once

#include <string>

#include "engine/file_id_reporter.h"
#include "engine/scheduler.h"
#include "engine/torrent_loader.h"

namespace zrp2p {

class HLSVodScheduler : public IScheduler {
 public:
  HLSVodScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache);
  ~HLSVodScheduler() override;

  bool HasTorrentFiles() const override { return m_torrents.HasFiles(); }

 protected:
  void OnStop() final;
  void OnSchedule(int32_t tick) override;
  void FastDownload() override;
  bool MayContinueWithPeers() const override;
  virtual bool IsP2PHour() const;
  // From which segment on the peers are asked what they hold.
  virtual int32_t FirstWantedSequence() const { return m_cache.GetReadSequenceID(); }

  void LogTick(int64_t usedBytes) const;
  void TendPeers();
  // Once the hours of peer-to-peer have begun, they last until the task stops.
  bool IsP2PTime();
  bool MayUsePeers();
  void SchedulePeers(int32_t tick);
  void DownloadFromPeers();
  // Logs when it is not.
  bool IsMasterIdle() const;
  void DownloadNextRange(const TsInfo& ts);

 private:
  void OnStart() final;
  void OnSuspend() final;
  void OnResume() final;
  void OnReportTime(int32_t kind) final;
  void UpdateM3u8Context(const M3u8Context& playlist) final;
  bool IsEmergency() const final { return m_times.IsEmergency(Remaining()); }
  std::string GetFileID() const final { return m_strFileID; }
  void OnHttpComplete(const SegmentResult& result) final;
  void OnHttpFailed(const SegmentResult& result) final;
  void OnPeerServerLogin() final { ReportFileID(true); }

  void BeginRunning();
  void EndRunning();
  void ResetState();
  bool IsPrepareTask() const { return IsPrepareType(GetTaskType()); }
  // The seconds until the player needs something new from this task.
  int64_t Remaining() const;
  void AdjustMemory(int32_t tick);
  void AdjustEmergencyTime();
  bool IsNeedHttpDownload();
  bool CanDownloadFromPeer() const;
  bool DownloadEmergencyTs();
  void FillHoleWithHttp();
  void CheckDownloadFinish();
  void ReportFileID(bool full);

  P2PFlag GetP2PFlag() const;
  void AddStopItems(ReportItem& report);
  static void AddMachineItems(ReportItem& report);

  TorrentLoader m_torrents;
  FileIdReporter m_fileIds;
  std::string m_strFileID;  // of the first unfinished segment
  std::string m_strQueriedFileID;
  VodTimeRules m_timeRules;
  SpeedWindow m_completionSpeeds;
  CacheCounters m_reportedCounters;
  bool m_bNeedHttp = false;  // from falling below the emergency time until the safe time is reached
  bool m_bP2PTime = false;
  struct {
    bool loop = false;
    bool advert = false;
  } m_noticesSent;
};

}  // namespace zrp2p
