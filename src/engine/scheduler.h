// The base of every download scheduler. It answers the host about one task and reacts to servers and peers; what to
// fetch from where is for the subclasses to decide.
//
// A scheduler's state is guarded by the timer lock, and it is destroyed under that lock, before its cache. It can be
// built on any thread. It never calls the task registry, so every operation may be called under the registry's lock.
//
// The host's calls and the sockets' events share one queue, which keeps their order and is never cleared. Instead each
// event names the request or the channel that it is about, and does nothing once that is gone.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/timer.h"
#include "config/host_callback.h"
#include "config/values.h"
#include "engine/diagnostic_feed.h"
#include "engine/peer_pool.h"
#include "engine/piece_planner.h"
#include "engine/play_times.h"
#include "engine/segment_fetcher.h"
#include "engine/speed_meter.h"
#include "engine/task_type.h"
#include "engine/upload_peers.h"
#include "engine/url_list.h"
#include "http/m3u8_getter.h"

namespace zrp2p {

class IScheduler : private M3U8Listener, protected SegmentListener, private PeerListener, protected PeerServerListener {
 public:
  // The download types of a video-information document that matter here.
  static constexpr int32_t kDownloadTypeUrl = 3;
  static constexpr int32_t kDownloadTypeInlinePlaylist = 8;

  // Every subclass calls its OnStop first, so that no socket thread enters a half-destroyed object.
  ~IScheduler() override = default;

  // ---- Safe without the timer lock. These are posted, and take effect in the order given.
  bool Start();
  void Stop();
  void Suspend();
  void Resume();
  // One or more URLs separated by ";".
  void SetUrl(std::string urls);
  // The player needs this segment now. Does nothing for a live task.
  void PostEmergencyTs(std::string_view fileName);
  // The player no longer waits for this segment.
  void CloseRequest(const char* fileName);
  void SetTaskGUID(std::string guid);
  void SetPlayerState(int32_t state);
  // A negative time counts as 0.
  void SetRemainTime(float seconds);
  // Seconds from the video's start, and back from its end. Each waits for the playlist and is used once.
  void SetPlayStartRange(int32_t startTime);
  void SetPlayEndRange(int32_t endTime);
  // Seconds from the video's start; only for a playlist that came with the video information.
  void UpdatePlayEndRange(int32_t endTime);

  // ---- Safe without the timer lock. These act at once.
  // Follows the calls above, whether or not the timer thread has got to them yet.
  bool IsRunning() const { return m_bStarted; }
  // 0 unless the retries are spent or no URL is left. An error from before a Stop is never shown after it.
  int32_t GetLastErrorCode() const { return m_nPendingStops > 0 ? 0 : m_nLastErrorCode.load(); }
  int32_t GetLastHttpStatus() const { return m_nLastHttpStatus; }
  void SetTaskID(int32_t taskId) { m_nTaskID = taskId; }
  ZRP2P_TaskType GetTaskType() const { return m_nTaskType; }
  void SetCharge(bool paid) { m_bCharge = paid; }
  bool IsCharge() const { return m_bCharge; }
  void SetDownloadType(int32_t type) { m_nDownloadType = type; }
  int32_t GetDownloadType() const { return m_nDownloadType; }
  void SetCallback(HostCallback callback) { m_callback.Set(callback); }
  // Through the task's own callback; `word` is a number or a text.
  template <class Word>
  void NotifyPlayer(int32_t message, Word word) const {
    m_callback().Notify(TaskID(), message, std::move(word));
  }
  // HTTP and peers together, in KB per second.
  int32_t GetSpeedKB() const { return m_nSpeedKB; }
  // Whole seconds of playable video ahead of the player.
  int32_t GetTotalRemainTime() const { return m_nTotalRemainTime; }
  virtual bool HasTorrentFiles() const { return false; }

  // ---- The caller holds the timer lock.
  // A type that differs from the present one is preceded by the report for a change of type.
  void ChangeTaskType(ZRP2P_TaskType type);
  // Takes the text as the playlist of the current URL.
  void SetM3u8Text(std::string_view text);
  std::string GetCurrentUrl() const { return m_urls.Current(); }
  // Writes no more than the record's `size` allows. False for a null record.
  bool GetTaskInfo(ZRP2P_TaskInfo* info) const;
  // The JSON text is cut to fit and terminated. False without a buffer.
  bool GetTaskInfoEx(char* buffer, int32_t size) const;
  // Answers another player, whether or not the task was ever started. It asks the dispatcher before it makes a channel.
  void OnPeerReq(const PeerPacket& request);
  void DeleteByeByeUploadPeer() { m_uploadPeers.DeleteByeByeUploadPeer(); }
  void DeleteNoUploadPeer() { m_uploadPeers.DeleteNoUploadPeer(); }
  int32_t GetUploadChannelCount() const { return m_uploadPeers.Count(); }
  // What the diagnostic tool is shown.
  DiagnosticSnapshot GetSnapshot() const;

 protected:
  // Why a report says that peers are not in use.
  enum class P2PFlag { InUse = 0, Disabled = 1, HttpOnly = 2, NotLoggedIn = 3, NoTorrent = 5, NoPeer = 6, Metered = 7 };

  // Without a tracker client the scheduler has nothing to do with peers.
  IScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache,
             PeerServer* tracker);

  virtual void OnStart() = 0;
  virtual void OnStop() = 0;
  virtual void OnSuspend() = 0;
  virtual void OnResume() = 0;
  // Once a second; the ticks count from 0 after every start or resume.
  virtual void OnSchedule(int32_t tick) = 0;
  virtual void OnReportTime(int32_t kind) = 0;
  // Starts the next HTTP request, if one is called for.
  virtual void FastDownload() = 0;
  virtual void UpdateM3u8Context(const M3u8Context& playlist) = 0;
  virtual bool IsEmergency() const = 0;
  // Whether a peer that has delivered is asked for more before the next tick.
  virtual bool MayContinueWithPeers() const { return !IsEmergency(); }
  virtual std::string GetFileID() const { return {}; }

  // Lifecycle and tick: scheduler.cpp
  void BeginRunning();
  // Stops the tick, closes every connection and gives every request back. Upload channels stay.
  void EndRunning();
  void ResetState();
  void UpdateRemainTime();
  void UpdateSpeed();
  void ReportIfDue(int32_t tick);
  bool IsP2PEnable() const;
  bool IsLive() const { return m_nTaskType == ZRP2P_TASK_LIVE; }
  bool IsLoopTask() const { return IsLoopType(m_nTaskType); }
  static bool IsDownloadPaused();
  // When there is none it logs, and sees that the host is shown an error.
  bool HasUrl();
  void ApplyPlayRange();
  int32_t TaskID() const { return m_nTaskID; }
  const char* Key() const { return m_strKey.c_str(); }

  // Playlists and segments: scheduler_http.cpp
  static HttpTimeouts NetworkTimeouts();
  // From the current URL, in place of any request under way.
  void RequestPlaylist(HttpTimeouts timeouts);
  // From where the last one came, redirects included.
  void RefreshPlaylist(HttpTimeouts timeouts);
  // The retry that was put off to the tick, if there is one.
  void RetryPlaylist();
  bool IsPlaylistPending() const { return m_bPlaylistPending; }
  // False while a retry has to wait for the next tick, or for the playlist of the URL that was switched to.
  bool MayRequestSegment() const;
  // The segment's next missing range.
  bool DownloadWithHttp(SegmentFetcher& fetcher, const TsInfo& ts);
  bool DownloadWithHttp(SegmentFetcher& fetcher, const TsInfo& ts, ByteRange range);
  // The same for a range that peers were asked for. They keep their requests unless the download starts.
  bool TakeOverWithHttp(SegmentFetcher& fetcher, const TsInfo& ts, ByteRange range);
  // Any answer with a status that is not a success or a redirect, or with another range than the one asked for.
  static bool IsStatusError(int32_t error);
  // 403 and 404: the server has no such file for us, and asking again would not change that. Any other status error is
  // a passing fault, as a cut connection is, and goes through the same retries.
  static bool IsRefusal(int32_t error);
  static int32_t LengthOf(ByteRange range) { return range.end - range.start + 1; }
  bool OnHttpFileSize(int32_t httpId, int32_t sequence, int64_t size) override;
  void OnHttpComplete(const SegmentResult& result) override;
  void OnHttpFailed(const SegmentResult& result) override;

  // Peers: scheduler_peers.cpp
  void CollectMissingPieces();
  // Offers the collected pieces to every peer, the best first.
  void RequestFromPeers();

  // Reports and status: scheduler_reports.cpp, scheduler_status.cpp
  // The keys that every kind of task reports.
  ReportItem BeginReport(int32_t kind, P2PFlag flag);
  void AddPeerItems(ReportItem& report);
  static void AddItems(ReportItem& report, std::initializer_list<std::pair<std::string_view, int64_t>> items);
  // Adds what says which task it is.
  void ReportStep(HttpStep step) const;
  void SendDebugInfo() const;

  const std::string m_strKey;
  CacheManager& m_cache;
  PeerServer* const m_pTracker;
  publiclib::TimerT<IScheduler> m_timer;  // outlives all that posts to it
  SegmentFetcher m_master;
  SegmentFetcher m_slave;
  PeerPool m_peers;
  PiecePlanner m_planner;

  bool m_bRunning = false;  // as far as the queue has got
  bool m_bP2PStream = false;
  PlayTimes m_times;
  SpeedSampler m_speed;
  std::set<int32_t> m_emergencySequences;  // that wait for a free fetcher
  int32_t m_nWatchTime = 0;                // ticks
  int32_t m_nPlayerRemainTime = 0;         // seconds, by the host's word
  int32_t m_nHttpFailedTimes = 0;          // since the last completed range
  std::atomic<int32_t> m_nLastErrorCode = 0;

 private:
  struct PlaylistResult {
    uint32_t requestId = 0;
    int32_t error = kHttpOk;
    int32_t httpCode = 0;
    std::string text;
  };
  struct ReceivedPiece {
    int32_t sequence = 0;
    int32_t piece = 0;
  };

  void OnTick(int32_t tick);
  void OnSetUrl(const std::string& urls);
  void OnEmergencyTs(int32_t sequence);
  void OnCloseRequest(int32_t sequence);
  void OnPlayerState(int32_t state);
  void ApplyPlayStartRange();
  void ApplyPlayEndRange();
  void CutEnd(int32_t endTime, int32_t sequence, bool isLimit);

  void OnM3u8Return(int32_t error, int32_t httpCode, std::string_view text) override;
  void HandlePlaylist(const PlaylistResult& result);
  bool IsUseless(std::string_view answer) const;
  void HandlePlaylistFailure(const HttpStep& step);
  void InstallPlaylist(std::string_view text, std::string_view url);
  void AbandonPlaylistRequest();
  // Asks the next URL for the playlist: at once, or with `wait` on the next tick. False when no URL is left.
  bool SwitchUrl(const HttpStep& cause, bool wait);
  void DeleteCurrentUrl();
  bool IsSegmentBudgetSpent() const;
  void LeaveUrl(const SegmentResult& result);
  void OnHttpRedirect(const SegmentResult& result, const std::string& location) override;
  void OnHttpFileSizeChanged(const SegmentResult& result, int64_t size) override;
  HttpStep SegmentStep(const SegmentResult& result) const;
  void ReportSegmentStep(const SegmentResult& result) const;

  void OnPeerServerLogin() override {}
  void OnQuerySeedReturn(int32_t result, ByteSpan answer) final;
  void OnPeerFailed(PeerChannel& channel, int32_t result) final;
  void OnPeerClose(PeerChannel& channel, bool accepted) final;
  void OnPeerDataRecv(PeerChannel& channel, int32_t sequence, int32_t piece, int32_t tsSize, uint32_t checkWord,
                      ByteSpan data) final;
  TsBitmapList OnNewUploadPeer(PeerChannel& channel, int32_t firstSequence, int32_t count) final;
  int32_t GetTsSize(int32_t sequence) final;
  int32_t GetBlockPieceCount(int32_t sequence, int32_t piece) final;
  int32_t ReadTsData(int32_t sequence, int32_t piece, MutableByteSpan buffer, uint32_t& checkWord) final;
  std::optional<int32_t> GetRemainTime() final;
  void PostAnswer(publiclib::TimerEvent event);
  void ContinueWithPeers();

  std::string StatusText() const;

  std::atomic<int32_t> m_nTaskID;
  std::atomic<ZRP2P_TaskType> m_nTaskType;
  std::atomic<int32_t> m_nDownloadType = kDownloadTypeUrl;
  std::atomic<bool> m_bCharge = false;
  std::atomic<bool> m_bStarted = false;      // as far as the host has got
  std::atomic<int32_t> m_nPendingStops = 0;  // in the queue
  std::atomic<int32_t> m_nLastHttpStatus = 0;
  std::atomic<int32_t> m_nTotalRemainTime = 0;
  std::atomic<int32_t> m_nSpeedKB = 0;
  Record<HostCallback> m_callback;

  std::string m_strPlayID;
  uint64_t m_nStartTime = GetTickCountMs();
  FlowState m_flow{{}, GetTickCountMs()};
  int32_t m_nPlayStartTime = -1;
  int32_t m_nPlayEndTime = -1;
  struct {
    int32_t state = 0;
    int32_t loadingElapse = 0;  // ms
    int32_t bufferingCount = 0;
  } m_player;

  UrlList m_urls;
  std::string m_strPlaylistSource;  // the URL of the list that the cache's playlist came from
  int32_t m_nUrlSwitchCount = 0;
  int32_t m_nM3u8FailedTimes = 0;
  uint32_t m_nPlaylistRequestId = 0;  // changes only while the getter is idle
  bool m_bPlaylistPending = false;    // until the result is handled
  bool m_bPlaylistRetryDue = false;
  bool m_bSegmentsWaitForTick = false;
  bool m_bSizeJustChanged = false;
  M3U8Getter m_m3u8Getter;

  std::mutex m_receivedLock;
  std::map<int32_t, ReceivedPiece> m_mapReceived;  // the last piece of each channel since ContinueWithPeers
  UploadPeers m_uploadPeers;
};

}  // namespace zrp2p
