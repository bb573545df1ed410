// The ways to create a task.
#include "api/export.h"
#include "api/resource_key.h"
#include "base/log.h"
#include "config/global_info.h"
#include "engine/vinfo_getter.h"

using namespace zrp2p;

namespace {

// As an export that needs the library initialised, but it says so in the log.
template <class Body>
int32_t CreationExport(Body body) {
  // Asks for the lock alone and tests the state itself, since Export would skip the body without a
  // word. The state changes only under this lock, so it holds until the body is done.
  return Export(kLock, kFailed, [&] {
    if (Library::Instance().IsInited()) return body();
    LOG_ERROR("g_bIsInited == false, return -1");
    return kFailed;
  });
}

// An ID of 1 or more from the host is kept, except for an offline download, which gets a generated
// one in any case. So a wanted 7 stays 7 for a live task, while 0 leads to a generator. Live tasks
// have a generator of their own.
int32_t ChooseTaskId(ZRP2P_TaskType type, int32_t wanted = 0) {
  if (wanted >= 1 && type != ZRP2P_TASK_OFFLINE_DOWNLOAD) return wanted;
  return type == ZRP2P_TASK_LIVE ? Registry().GenerateLiveTaskID() : Registry().GenerateTaskID(type);
}

// Takes the place of a request when a task with the same key could be reused: the info that the
// task already holds is sent to the player as if it had just arrived. Export holds the message
// back until the locks are released.
void AnnounceReusedTask(const VinfoRequest& request) {
  LOG_INFO("taskID: %d, dlType: %d, taskType: %d, taskType: %d, vid: %s, formatID: %s", request.taskId,
           request.downloadType, request.taskType, request.taskType, request.vid.c_str(), request.format.c_str());
  std::string xml;
  // The text is copied out of the task, so that the message owns it. If the task is not found it
  // stays empty, and the message is sent all the same.
  Registry().WithTask(request.taskId, [&](const CTask& task) { xml = task.GetVideoInfo(); });
  LOG_INFO("vinfo success, callback PlayInfoData taskID: %d, ret: %zu, vinfo: %s", request.taskId, xml.size(),
           xml.c_str());
  GlobalInfo::NotifyPlayer(request.taskId, ZRP2P_MSG_VINFO_READY, std::move(xml));
}

}  // namespace

// The task is registered as live whatever taskType says. That argument only takes part in the
// choice of the ID and in the log.
int32_t ZRP2P_CALL ZRP2P_NewTask(const char* programId, const char* taskGuid, const char* urls, ZRP2P_TaskType taskType,
                                 int32_t, int32_t) {
  if (IsEmpty(urls)) {
    LOG_ERROR("invalid url !!!");
    return kFailed;
  }
  return CreationExport([&] {
    const int32_t taskId =
        Registry().NewTask({ZRP2P_TASK_LIVE, ChooseTaskId(taskType), KeyOfProgram(OrEmpty(programId), urls), urls});
    // Done while the API lock is still held, so another export that takes the lock cannot find the
    // task before its GUID is set.
    if (!IsEmpty(taskGuid)) Registry().WithScheduler(taskId, [&](IScheduler& s) { s.SetTaskGUID(taskGuid); });
    LOG_INFO("ProgramID: %s, taskGUID: %s, nType: %d, nTaskID: %d, URL: %s", OrEmpty(programId), OrEmpty(taskGuid),
             taskType, taskId, urls);
    return taskId;
  });
}

int32_t ZRP2P_CALL ZRP2P_NewTaskByUrl(int32_t taskId, int32_t mediaType, ZRP2P_TaskType taskType, const char* vid,
                                      const char* format, const char* urls) {
  if (IsEmpty(urls)) {
    LOG_ERROR("url is empty, return -1");
    return kFailed;
  }
  return CreationExport([&] {
    const std::string key = KeyOfUrl(taskType, OrEmpty(vid), OrEmpty(format), urls);
    LOG_INFO("taskID: %d, mediaType: %d, taskType: %d, vid: %s, formatID: %s, p2pKey: %s, urls: %s", taskId, mediaType,
             taskType, OrEmpty(vid), OrEmpty(format), key.c_str(), urls);
    // Tested before ChooseTaskId, so that a key that is too long uses up no generated ID.
    if (!KeyFits(key, kMaxUrlKeyLength)) return kFailed;

    const int32_t result = Registry().NewTask({taskType, ChooseTaskId(taskType, taskId), key, urls});
    if (result < 1) {
      LOG_ERROR("New task failed !!!");
    } else {
      LOG_INFO("New task ok, taskID: %d", result);
    }
    // A value below 1 is handed on as it came, so the host sees the registry's own code.
    return result;
  });
}

int32_t ZRP2P_CALL ZRP2P_NewTaskByVinfo(int32_t taskId, int32_t mediaType, ZRP2P_TaskType taskType, const char* vid,
                                        const char* format, const char* vinfoXml) {
  // The return type is spelled out because the returns mix error constants with an int32_t, and a
  // deduced type would need them all to agree.
  return CreationExport([&]() -> int32_t {
    // The answer is examined under the host's own ID, which may be 0. The final ID is chosen only
    // once the answer is found good, so a bad one uses up none.
    const VinfoAnswer answer = ExamineVinfo({taskId, OrEmpty(vid), OrEmpty(format)}, OrEmpty(vinfoXml));
    // Only this failure has a code of its own; the others reach the host as kFailed.
    if (answer.code == kVinfoUnparsable) return ZRP2P_ERR_VINFO_UNPARSABLE;
    if (answer.code != kVinfoOk) return kFailed;
    LOG_INFO("taskID: %d, mediaType: %d, taskType: %d, vid: %s, format: %s, p2pkey: %s, vinfo: %s", taskId, mediaType,
             taskType, OrEmpty(vid), OrEmpty(format), answer.key.c_str(), vinfoXml);

    const int32_t result = NewTaskFromVinfo(Registry(), taskType, ChooseTaskId(taskType, taskId), answer);
    if (result < 1) {
      LOG_ERROR("start play by vinfo failed, taskID: %d", result);
    } else {
      LOG_INFO("new task ok, taskID: %d, taskType: %d, vid: %s, format: %s, dltype: %d, urls: %s", result, taskType,
               OrEmpty(vid), OrEmpty(format), answer.info.GetDlType(), answer.urls.c_str());
    }
    return result;
  });
}

// Returns the task ID without waiting for the video info, which either comes from a reused task or
// is fetched by the getter. The key may have 254 characters here, against 62 for a task made from
// a URL.
int32_t ZRP2P_CALL ZRP2P_StartPlayByVid(int32_t downloadType, const char* vid, const char* format, uint8_t isCharge,
                                        int32_t startTime, int32_t endTime, ZRP2P_TaskType taskType, int32_t) {
  if (IsEmpty(vid) || IsEmpty(format)) {
    LOG_ERROR("arg error, vinfo: %s, format: %s", OrEmpty(vid), OrEmpty(format));
    return kFailed;
  }
  return Export(kLockAndInit, kFailed, [&] {
    const std::string key = KeyOfVideo(vid, format);
    if (!KeyFits(key, kMaxVidKeyLength) || !IsKeyUsable(taskType, key)) return kFailed;
    const int32_t taskId = ChooseTaskId(taskType);
    if (taskId < 1) return kFailed;
    LOG_INFO(
        "ZRP2P_StartPlayByVid, nTaskID: %d, vid: %s, format: %s, isCharge: %d, startTime: %d, endTime: %d, taskType: "
        "%d",
        taskId, vid, format, isCharge, startTime, endTime, taskType);

    // Built ahead of the choice below because both branches use it.
    VinfoRequest request{taskId, vid, format, taskType, downloadType, isCharge != 0, startTime, endTime};
    // Three outcomes: a negative value is an error and goes to the host unchanged, a positive one
    // means that a task was reused, and 0 means that the info must be fetched.
    const int32_t reused = Registry().ReuseValidTask(taskType, taskId, key);
    if (reused < 0) {
      LOG_ERROR("New task failed !!!, nTaskID: %d, vid: %s, format: %s", taskId, vid, format);
      return reused;
    }
    if (reused > 0) {
      AnnounceReusedTask(request);
    } else {
      LOG_INFO("Start Get Vinfo, vid: %s, format: %s", vid, format);
      VinfoGetter::Instance().StartGetVinfo(std::move(request));
    }
    return taskId;
  });
}

// The host delivers video info for a task here. requestType is only logged, and a null text is
// handed on as an empty one.
void ZRP2P_CALL ZRP2P_SetVInfoXml(int32_t taskId, const char* vinfoXml, int32_t requestType) {
  Export(kLockAndInit, [&] {
    LOG_INFO("taskID: %d, requestType: %d", taskId, requestType);
    // 0 passes, unlike in the exports that refuse every ID below 1.
    if (taskId < 0) return LOG_ERROR("taskID < 0");
    VinfoGetter::Instance().SetVideoInfo(taskId, OrEmpty(vinfoXml));
  });
}
