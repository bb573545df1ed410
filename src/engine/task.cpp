/*
 * Builds a task's cache and scheduler from its request and answers the player's reads from the
 * cache. A read that the cache cannot satisfy may ask the scheduler for the segment, and
 * CheckDownloadStatus then tells "not yet" from a stopped or failed download. Several on-demand
 * players can hold one task under different ids, and ReleaseId reports when the last of them is
 * gone. The cache has to exist before the scheduler, which is built on a reference to it.
 */
#include "engine/task.h"

#include <algorithm>

#include "base/clock.h"
#include "base/log.h"
#include "base/strings.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "engine/live_scheduler.h"
#include "engine/offline_scheduler.h"
#include "engine/video_info.h"
#include "http/http_downloader.h"

namespace zrp2p {
namespace {

bool HasVodScheduler(ZRP2P_TaskType type) { return IsPlayCacheType(type) || type == ZRP2P_TASK_UPLOAD; }

CacheFactory::Reference CreateCache(const TaskRequest& request) {
  const bool saveToDisk = HasVodScheduler(request.type) && !IsLoopType(request.type) && GlobalConfig::IsVodCacheTime();
  return CacheFactory::GetInstance().CreateCacheManager(request.type, request.key, saveToDisk);
}

std::unique_ptr<IScheduler> CreateScheduler(const TaskRequest& request, CacheManager& cache) {
  const auto& [type, taskId, key, urls, videoInfo] = request;
  if (HasVodScheduler(type)) return std::make_unique<HLSVodScheduler>(taskId, type, key, urls, cache);
  if (type == ZRP2P_TASK_OFFLINE_DOWNLOAD) return std::make_unique<HLSOfflineScheduler>(taskId, type, key, urls, cache);
  if (type != ZRP2P_TASK_LIVE) return nullptr;

  const bool p2pStream = StrStrNoCase(urls, "HLSP2P=1") != std::string::npos;
  if (p2pStream && GlobalConfig::LiveP2PEnable() && GlobalInfo::IsP2PAllowedByNetwork()) {
    return std::make_unique<HLSLiveScheduler>(taskId, type, key, urls, cache);
  }
  // Also serves a P2P stream when the settings or the network rule P2P out, so it is told which
  // kind it has.
  return std::make_unique<HLSLiveHttpScheduler>(taskId, type, key, urls, cache, p2pStream);
}

int32_t ReadResultOf(int32_t downloadError) {
  switch (downloadError) {
    case kHttpNotFound: return ZRP2P_ERR_HTTP_NOT_FOUND;
    case kHttpForbidden: return ZRP2P_ERR_HTTP_FORBIDDEN;
    case kHttpBadStatus: return ZRP2P_ERR_HTTP_STATUS;
    default: return ZRP2P_ERR_DOWNLOAD;
  }
}

}  // namespace

CTask::CTask(const TaskRequest& request, ReadPattern& readPattern)
    : m_readPattern(readPattern),
      m_strKey(request.key),
      m_nCreateTime(GetTickCountMs()),
      m_type(request.type),
      m_strVideoInfo(request.videoInfo),
      m_pCache(CreateCache(request)),
      m_pScheduler(m_pCache ? CreateScheduler(request, *m_pCache) : nullptr) {
  // Done in the body because it passes the id on to m_pScheduler, the last member to be
  // initialised.
  SetTaskID(request.taskId, m_type == ZRP2P_TASK_VOD);
}

bool CTask::Start() {
  if (m_state == TaskState::Running) {
    LOG_INFO("keyid: %s, task already start, taskID: %d", m_strKey.c_str(), m_nTaskID);
    return true;
  }
  if (!m_pScheduler) return false;
  m_state = TaskState::Running;
  m_pCache->SetCacheType(m_type);
  return m_pScheduler->Start();
}

void CTask::Stop() {
  if (!m_pScheduler) return;
  m_pScheduler->Stop();
  if (m_type == ZRP2P_TASK_ADVERT) SharedState::AdvRemainTime.Set(0);
  m_state = TaskState::Stopped;
}

void CTask::MarkDeleted() {
  // The tick frees the task seconds later. By then its successor may be using the cache.
  if (m_pScheduler && m_pScheduler->IsRunning()) m_pScheduler->Stop();
  m_nTaskID = -1;
  m_setTaskIDs.clear();
  m_state = TaskState::Deleted;
}

void CTask::Reuse(const TaskRequest& request) {
  if (!request.urls.empty()) {
    m_strVideoInfo = request.videoInfo;
    m_pScheduler->SetUrl(request.urls);
  }
  // Both the old and the new type count, so this must come before m_type changes: a VOD task 7
  // that is reused by a request 9 of another type answers to both ids.
  SetTaskID(request.taskId, m_type == ZRP2P_TASK_VOD || request.type == ZRP2P_TASK_VOD);
  m_state = TaskState::New;
  m_type = request.type;
  m_pScheduler->ChangeTaskType(m_type);
}

void CTask::SetTaskID(int32_t taskId, bool keep) {
  m_nTaskID = taskId;
  if (keep) {
    LOG_INFO("keyid: %s, insert nTaskID: %d", m_strKey.c_str(), taskId);
    m_setTaskIDs.insert(taskId);
  }
  if (m_pScheduler) m_pScheduler->SetTaskID(taskId);
}

void CTask::HoldId(int32_t taskId) {
  if (m_type == ZRP2P_TASK_VOD) m_setTaskIDs.insert(taskId);
}

// The highest id left takes over when the current one goes: with {3, 5, 8} held and 8 current,
// releasing 8 makes 5 current and gives false. A task that holds no ids gives true at once.
bool CTask::ReleaseId(int32_t taskId) {
  m_setTaskIDs.erase(taskId);
  if (m_setTaskIDs.empty()) return true;
  // The id that was let go may name another video next; the players still holding the task keep theirs.
  if (taskId == m_nTaskID) SetTaskID(*m_setTaskIDs.rbegin(), false);
  return false;
}

int32_t CTask::GetM3U8(std::span<char> buffer) const {
  if (m_pCache) return PlaylistResult(m_pCache->GetM3U8(buffer));
  LOG_ERROR("cache manager is null, taskID: %d", m_nTaskID);
  return ZRP2P_ERR_FAILED;
}

int32_t CTask::GetM3U8PartTs(int32_t first, int32_t current, std::span<char> buffer) const {
  return m_pCache ? PlaylistResult(m_pCache->GetM3U8PartTs(first, current, buffer)) : ZRP2P_ERR_FAILED;
}

int32_t CTask::GetM3U8PartHeadTs(int32_t first, int32_t count, std::span<char> buffer) const {
  return m_pCache ? PlaylistResult(m_pCache->GetM3U8PartHeadTs(first, count, buffer)) : ZRP2P_ERR_FAILED;
}

// A length of 0 or less does not say why there is no playlist, so an error of the download
// replaces it. A buffer that is too small is the caller's matter and passes through.
int32_t CTask::PlaylistResult(int32_t length) const {
  if (length > 0 || length == CacheManager::kBufferTooSmall) return length;
  const int32_t status = CheckDownloadStatus(true);
  return status < 0 ? status : length;
}

int32_t CTask::GetTsSize(std::string_view fileName) {
  if (m_state == TaskState::Stopped) return ZRP2P_ERR_TASK_STOPPED;
  if (!m_pCache) return ZRP2P_ERR_FAILED;

  const int32_t sequence = ToInt32(fileName);
  const int32_t previous = std::exchange(m_nLastReadSequence, sequence);
  // Only a step to the next segment counts: after 41 and then 42, the question is whether 41.ts
  // was read to its end. Jumps and repeats are left out, and the 64-bit sum cannot overflow at
  // INT32_MAX.
  if (previous >= 0 && int64_t{previous} + 1 == sequence) {
    m_readPattern.CheckDownloadMode(m_pCache->IsTsReadFinished(Format("%d.ts", previous)));
  }
  if (m_type != ZRP2P_TASK_LIVE) {
    m_pCache->UpdateTsAccessTime(fileName);
    FetchIfMissing(fileName);
  }

  const int32_t size = m_pCache->GetTsSizeByName(fileName);
  if (size < 0 && m_type == ZRP2P_TASK_LIVE) return ZRP2P_ERR_LIVE_SEGMENT_GONE;
  // Outside live, a negative size is treated like 0, since the fetch above may still bring the
  // segment.
  return size > 0 ? size : CheckDownloadStatus(true);
}

int32_t CTask::ReadTsData(std::string_view fileName, int32_t offset, MutableByteSpan buffer) {
  if (!m_pCache) return 0;
  const int32_t count = offset < 0 ? CacheManager::kOffsetPastEnd : m_pCache->ReadTsData(fileName, offset, buffer);
  if (count == CacheManager::kOffsetPastEnd) return ZRP2P_ERR_OUT_OF_RANGE;
  if (count == 0) {
    // Since the player learnt the size, the download may have broken off or the disk copy may have been evicted.
    FetchIfMissing(fileName);
    return CheckDownloadStatus(true);
  }

  if (m_type == ZRP2P_TASK_VOD && GlobalConfig::IsNeedCheckPreDownload() && m_pCache->IsTsReadFinished(fileName)) {
    m_readPattern.CheckPreDownloadType(ToInt32(fileName));
  }
  return count;
}

// Relies on its callers having checked m_pCache. A complete segment is not asked for again.
void CTask::FetchIfMissing(std::string_view fileName) {
  if (m_pScheduler && !m_pCache->IsTsComplete(ToInt32(fileName))) m_pScheduler->PostEmergencyTs(fileName);
}

int32_t CTask::CheckDownloadStatus(bool notify) const {
  if (!m_pScheduler) {
    LOG_INFO("keyid: %s, m_pScheduler is null ", m_strKey.c_str());
    return ZRP2P_ERR_FAILED;
  }
  // The state alone does not decide: while the scheduler still runs, its last error does.
  if (IsOver() && !m_pScheduler->IsRunning()) {
    LOG_INFO("keyid: %s, task is not running ", m_strKey.c_str());
    if (notify) m_pScheduler->NotifyPlayer(ZRP2P_MSG_TASK_STOPPED, ZRP2P_ERR_TASK_STOPPED);
    return ZRP2P_ERR_TASK_STOPPED;
  }

  int32_t code = m_pScheduler->GetLastErrorCode();
  if (code <= 0) return ZRP2P_OK;
  const int32_t result = ReadResultOf(code);
  if (result == ZRP2P_ERR_DOWNLOAD) {
    LOG_INFO("keyid: %s, Get Last Error Code: %d ", m_strKey.c_str(), code);
  } else {
    // From here on, code is the HTTP status. That goes to the callback, while the caller gets the
    // mapped result.
    code = m_pScheduler->GetLastHttpStatus();
    LOG_INFO("keyid: %s, http return error code: %d ", m_strKey.c_str(), code);
  }
  if (notify) m_pScheduler->NotifyPlayer(ZRP2P_MSG_DOWNLOAD_ERROR, code);
  return result;
}

bool CTask::IsUrlValid() const {
  const int32_t age = ElapsedMs(m_nCreateTime) / 1000;
  const int64_t lifetime = int64_t{GlobalConfig::UrlExpiredMin()} * 60;
  // Without a document, upload tasks are never valid, adverts always are, and the rest expire with
  // the configured lifetime.
  if (m_strVideoInfo.empty()) return m_type != ZRP2P_TASK_UPLOAD && (IsAdvertType(m_type) || age < lifetime);

  CVideoInfo info;
  info.Parse(m_strVideoInfo);
  LOG_INFO("keyid: %s, intervalTime: %d", m_strKey.c_str(), age);
  // The shorter limit wins: with 120 configured minutes, which are 7200 s, and a GetCt of 3600, an
  // age of 4000 s is too old.
  return age < std::min<int64_t>(lifetime, info.GetCt());
}

}  // namespace zrp2p
