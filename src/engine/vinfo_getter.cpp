#include "engine/vinfo_getter.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "base/singleton.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "http/reportor.h"

namespace zrp2p {
namespace {

constexpr int32_t kTimedOut = -1;

int64_t AnswerTimeoutMs() { return 4 * (3 * int64_t{GlobalConfig::GetVinfoTimeout()} + 6000); }

VinfoCode ReadDocument(int32_t taskId, VinfoAnswer& answer) {
  const char* xml = answer.xml.c_str();
  CVideoInfo& info = answer.info;
  if (answer.xml.empty()) {
    LOG_ERROR("GenerateUrl error, vinfo is null");
    return kVinfoEmpty;
  }
  if (!info.Parse(answer.xml)) {
    LOG_ERROR("GenerateUrl error, vinfo Parse failed : %s", xml);
    GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_VINFO_UNPARSABLE, 0);
    return kVinfoUnparsable;
  }
  if (!info.IsOk()) {
    if (info.GetEm() == CVideoInfo::kMissing && info.GetRet() != CVideoInfo::kMissing) {
      LOG_ERROR("GenerateUrl error, open zv error code: %d, vinfo: %s", info.GetRet(), xml);
      GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_VINFO_REFUSED, info.GetRet());
    } else {
      LOG_ERROR("GenerateUrl error, vinfo is failed, error code: %d, vinfo: %s", info.GetEm(), xml);
      GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_VINFO_FAILED, info.GetEm());
    }
    return kVinfoFailed;
  }
  answer.urls = info.GenerateUrl();
  if (answer.urls.empty()) LOG_ERROR("GenerateUrl error, vinfo: %s", xml);
  return answer.urls.empty() ? kVinfoNoUrl : kVinfoOk;
}

std::string KeyOf(const VinfoRequest& request, const CVideoInfo& info) {
  if (!info.GetKeyId().empty()) {
    LOG_INFO("vinfo keyid: %s, nTaskID: %d", info.GetKeyId().c_str(), request.taskId);
    return info.GetKeyId() + ".hls";
  }
  ReportVinfoResult(request.vid, request.format, kVinfoNoKeyId);
  // The host's own names keep apart what a document leaves unnamed.
  const std::string& vid = info.GetVid().empty() ? request.vid : info.GetVid();
  const std::string& format = info.GetSelectedFormatId().empty() ? request.format : info.GetSelectedFormatId();
  const std::string key = vid + "." + format + ".hls";
  LOG_INFO("vinfo keyid is empty: %s", key.c_str());
  return key;
}

}  // namespace

VinfoAnswer ExamineVinfo(const VinfoRequest& request, std::string xml) {
  VinfoAnswer answer;
  answer.xml = std::move(xml);
  answer.code = ReadDocument(request.taskId, answer);
  if (answer.code == kVinfoOk) answer.key = KeyOf(request, answer.info);
  ReportVinfoResult(request.vid, request.format, answer.code);
  return answer;
}

int32_t NewTaskFromVinfo(TaskManager& registry, ZRP2P_TaskType type, int32_t taskId, const VinfoAnswer& answer) {
  const auto timerLock = publiclib::TimerThread::Lock();
  const int32_t result = registry.NewTask({type, taskId, answer.key, answer.urls, answer.xml});
  registry.WithScheduler(result, [&](IScheduler& scheduler) {
    scheduler.SetDownloadType(answer.info.GetDlType());
    if (!answer.info.GetM3u8().empty()) scheduler.SetM3u8Text(answer.info.GetM3u8());
  });
  return result;
}

VinfoGetter& VinfoGetter::Instance() { return publiclib::Singleton<VinfoGetter>(); }

bool VinfoGetter::KeepsRequests() { return GlobalInfo::IsDesktopPlatform() || GlobalInfo::IsMobilePlatform(); }

void VinfoGetter::StartGetVinfo(VinfoRequest request) {
  if (!m_timer.IsEnabled()) m_timer.Start();
  LOG_INFO("Start Get Vinfo");
  LOG_INFO(
      "GetVInfo start, taskID: %d, vid: %s, format: %s, dlType: %d, paramJson: "
      R"({"taskType":%d, "isCharge":%d, "startTime":%d, "endTime":%d})",
      request.taskId, request.vid.c_str(), request.format.c_str(), request.downloadType, request.taskType,
      request.isCharge, request.startTime, request.endTime);
  const std::lock_guard lock(m_lock);
  m_vPending.push_back({std::move(request), GetTickCountMs()});
}

std::optional<VinfoRequest> VinfoGetter::MarkAnswered(int32_t taskId) {
  const std::lock_guard lock(m_lock);
  for (Pending& pending : m_vPending) {
    if (pending.request.taskId != taskId) continue;
    pending.answered = true;
    return pending.request;
  }
  return std::nullopt;
}

void VinfoGetter::SetVideoInfo(int32_t taskId, std::string xml) {
  const std::optional<VinfoRequest> request = MarkAnswered(taskId);
  if (!request) {
    LOG_ERROR("play info not found, nTaskID: %d", taskId);
    return;
  }
  const VinfoAnswer answer = ExamineVinfo(*request, std::move(xml));
  if (answer.code != kVinfoOk) return;

  if (NewTaskFromVinfo(m_registry, request->taskType, taskId, answer) < 1) {
    LOG_ERROR("start play by vinfo failed, taskID: %d, vinfo: %s", taskId, answer.xml.c_str());
    GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_START_PLAY_FAILED, 0);
    return;
  }
  LOG_INFO("taskID: %d, mediaType: %d, taskType: %d, vid: %s, format: %s, dltype:%d, urls: %s", taskId,
           request->downloadType, request->taskType, request->vid.c_str(), request->format.c_str(),
           answer.info.GetDlType(), answer.urls.c_str());
  m_registry.WithScheduler(taskId, [&](IScheduler& scheduler) { scheduler.SetCharge(request->isCharge); });
  m_registry.SetPlayTime(taskId, request->startTime, request->endTime);
  LOG_INFO("keyid: %s, nTaskID: %d, vinfo success, callback PlayInfoData", answer.key.c_str(), taskId);
  GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_VINFO_READY, answer.xml);
}

void VinfoGetter::StopVinfoTask(int32_t taskId) {
  const std::lock_guard lock(m_lock);
  const auto found = std::ranges::find(m_vPending, taskId, [](const Pending& p) { return p.request.taskId; });
  if (found == m_vPending.end()) return;
  LOG_INFO("StopVinfoTask nTaskID: %d, vid: %s, format: %s", taskId, found->request.vid.c_str(),
           found->request.format.c_str());
  m_vPending.erase(found);
}

void VinfoGetter::Uninit() {
  m_timer.Stop();
  const std::lock_guard lock(m_lock);
  m_vPending.clear();
}

void VinfoGetter::CheckVideoInfoStatus(int32_t) {
  for (const int32_t taskId : Sweep()) {
    LOG_INFO("GetErrorCode start!");
    SetGlobalErrorCode(taskId, kTimedOut);
    LOG_ERROR("vinfo task is time out, taskID: %d, errorCode: %d", taskId, kTimedOut);
    GlobalInfo::NotifyPlayer(taskId, ZRP2P_MSG_VINFO_TIMEOUT, kTimedOut);
  }
}

std::vector<int32_t> VinfoGetter::Sweep() {
  std::vector<int32_t> timedOut;
  const std::lock_guard lock(m_lock);
  std::erase_if(m_vPending, [&](const Pending& pending) {
    const int32_t taskId = pending.request.taskId;
    LOG_INFO("getting vinfo nTaskID: %d", taskId);
    if (pending.answered) {
      LOG_INFO("get vinfo finish, nTaskID: %d", taskId);
      return true;
    }
    if (ElapsedMs(pending.createTime) <= AnswerTimeoutMs()) return false;
    timedOut.push_back(taskId);
    return true;
  });
  return timedOut;
}

void VinfoGetter::SetGlobalErrorCode(int32_t taskId, int32_t errorCode) {
  LOG_INFO("SetVideoInfo nTaskID: %d, errorCode: %d", taskId, errorCode);
  m_registry.WithTask(taskId, [&](CTask& task) { task.SetErrorCode(errorCode); });
}

}  // namespace zrp2p
