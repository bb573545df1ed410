// The base of every download scheduler: it decides what one task fetches from where, and answers the host about it.
//
// A scheduler's state is guarded by the timer lock, and it is destroyed under that lock, before its cache. It can be
// built on any thread. It never calls the task registry, so every operation may be called under the registry's lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/strings.h"
#include "config/host_callback.h"

namespace zrp2p {

class CacheManager;
struct PeerPacket;

class IScheduler {
 public:
  virtual ~IScheduler();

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
  void CloseRequest(std::string_view fileName);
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
  bool IsRunning() const;
  // 0 unless the retries are spent or no URL is left. An error from before a Stop is never shown after it.
  int32_t GetLastErrorCode() const;
  int32_t GetLastHttpStatus() const;
  void SetTaskID(int32_t taskId);
  ZRP2P_TaskType GetTaskType() const;
  void SetTaskGUID(std::string guid);
  void SetCharge(bool paid);
  bool IsCharge() const;
  void SetDownloadType(int32_t type);
  int32_t GetDownloadType() const;
  void SetCallback(HostCallback callback);
  // Through the task's own callback.
  void NotifyPlayer(int32_t message, int32_t word) const;
  // HTTP and peers together, in KB per second.
  int32_t GetSpeedKB() const;
  // Whole seconds of playable video ahead of the player.
  int32_t GetTotalRemainTime() const;
  virtual bool HasTorrentFiles() const;

  // ---- The caller holds the timer lock.
  // A type that differs from the present one is preceded by the report for a change of type.
  void ChangeTaskType(ZRP2P_TaskType type);
  // Takes the text as the playlist of the current URL.
  void SetM3u8Text(std::string_view text);
  std::string GetCurrentUrl() const;
  // Writes no more than the record's `size` allows. False for a null record.
  bool GetTaskInfo(ZRP2P_TaskInfo* info) const;
  // The JSON text is cut to fit and terminated. False without a buffer.
  bool GetTaskInfoEx(char* buffer, int32_t size) const;
  // Answers another player, whether or not the task was ever started. It asks the dispatcher before it makes a channel.
  void OnPeerReq(const PeerPacket& request);
  void DeleteByeByeUploadPeer();
  void DeleteNoUploadPeer();
  int32_t GetUploadChannelCount() const;
};

}  // namespace zrp2p
