// From a video-information document to a task.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/timer.h"
#include "engine/task_manager.h"
#include "engine/video_info.h"

namespace zrp2p {

enum VinfoCode : int32_t {
  kVinfoOk = 0,
  kVinfoEmpty = 0x10900,
  kVinfoUnparsable = 0x10901,
  kVinfoFailed = 0x10902,
  kVinfoNoUrl = 0x10903,
  kVinfoNoKeyId = 0x10904,  // only reported: the key is made another way
};

// The video that the host asks for.
struct VinfoRequest {
  int32_t taskId = 0;
  std::string vid;
  std::string format;
  ZRP2P_TaskType taskType = ZRP2P_TASK_VOD;
  int32_t downloadType = 0;
  bool isCharge = false;
  int32_t startTime = 0;
  int32_t endTime = 0;
};

// A document that has been examined. The rest counts only with kVinfoOk.
struct VinfoAnswer {
  VinfoCode code = kVinfoOk;
  CVideoInfo info;
  std::string xml;
  std::string key;
  std::string urls;
};

// Reports the outcome to the collector, and a bad document to the host as well.
VinfoAnswer ExamineVinfo(const VinfoRequest& request, std::string xml);
// As TaskManager::NewTask. The task also gets the document's download type and its playlist, if it has one.
int32_t NewTaskFromVinfo(TaskManager& registry, ZRP2P_TaskType type, int32_t taskId, const VinfoAnswer& answer);

// The requests whose document the host is still fetching. Any thread may call it.
class VinfoGetter {
 public:
  static VinfoGetter& Instance();
  // Desktop and mobile hosts keep their requests when the task stops and across a restart of the library, so that a
  // document that comes later still makes the task.
  static bool KeepsRequests();

  explicit VinfoGetter(TaskManager& registry = TaskManager::Instance()) : m_registry(registry) {}

  void StartGetVinfo(VinfoRequest request);
  // Creates the task of a request, and tells the host how that went.
  void SetVideoInfo(int32_t taskId, std::string xml);
  void StopVinfoTask(int32_t taskId);
  // Drops every request.
  void Uninit();

 private:
  struct Pending {
    VinfoRequest request;
    uint64_t createTime = 0;
    bool answered = false;
  };

  std::optional<VinfoRequest> MarkAnswered(int32_t taskId);
  void CheckVideoInfoStatus(int32_t fireCount);
  // Drops the requests that are over, and returns the ids of those that timed out.
  std::vector<int32_t> Sweep();
  void SetGlobalErrorCode(int32_t taskId, int32_t errorCode);

  TaskManager& m_registry;
  std::mutex m_lock;  // guards the list; the registry is never called under it
  std::vector<Pending> m_vPending;
  publiclib::TimerT<VinfoGetter> m_timer{this, &VinfoGetter::CheckVideoInfoStatus, 1000};
};

}  // namespace zrp2p
