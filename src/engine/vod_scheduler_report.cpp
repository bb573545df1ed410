// The statistics report of an on-demand or offline task. Most values count from the previous report.
#include <utility>

#include "base/log.h"
#include "config/global_config.h"
#include "config/global_info.h"
#include "engine/vod_scheduler.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

constexpr int32_t kHttpRangeClasses = 5;
constexpr int32_t kNoVideoDir = 1;
constexpr int32_t kHasVideoDir = 2;

}  // namespace

void HLSVodScheduler::OnReportTime(int32_t kind) {
  LOG_INFO("P2PKey: %s, taskID: %d, step: %d", Key(), TaskID(), kind);
  ReportItem report = BeginReport(kind, GetP2PFlag());
  AddPeerItems(report);
  for (int32_t i = 0; i < kHttpRangeClasses; ++i) SetReportItem(report, "httpRange" + std::to_string(i), 0);
  const CacheCounters now = m_cache.GetCounters();
  const CacheCounters before = std::exchange(m_reportedCounters, now);
  AddItems(report, {{"isCharge", IsCharge()},
                    {"totalDuration", static_cast<int32_t>(m_cache.GetTotalDuration())},
                    {"maxUploadChannelNum", SharedState::MaxUploadChannels()},
                    {"maxConnectedPeerNum", GlobalConfig::MaxConnectedPeerNum()},
                    {"playerType", GlobalInfo::PlayerType()},
                    {"playerRemainTime", m_nPlayerRemainTime},
                    {"writeOkTimes", now.writeOkTimes - before.writeOkTimes},
                    {"writeCacheFailedTimes", now.writeFailedTimes - before.writeFailedTimes},
                    {"readCacheOkTimes", now.readOkTimes - before.readOkTimes},
                    {"readCacheFailedTimes", now.readFailedTimes - before.readFailedTimes}});
  if (kind == kReportFinal) AddStopItems(report);
  AddMachineItems(report);
  Reportor::Instance().AddReport(std::move(report));
}

IScheduler::P2PFlag HLSVodScheduler::GetP2PFlag() const {
  if (!GlobalInfo::IsP2PAllowedByNetwork()) return P2PFlag::Metered;
  if (!IsP2PEnable()) return P2PFlag::Disabled;
  if (!m_torrents.HasFiles()) return P2PFlag::NoTorrent;
  return m_peers.PoolSize() == 0 ? P2PFlag::NoPeer : P2PFlag::InUse;
}

void HLSVodScheduler::AddStopItems(ReportItem& report) {
  const CacheUsage usage = m_cache.TakeUsage();
  int64_t localSize = 0;
  VFS::GetVFSResourceSize(m_strKey, localSize);
  AddItems(report, {{"playTaskDownloadMode", SharedState::DownloadMode()},
                    {"lastErrorCode", m_nLastErrorCode.load()},
                    {"httpFailedTimes", m_nHttpFailedTimes},
                    {"httpReturnCode", GetLastHttpStatus()},
                    {"unreadBytes", usage.unreadBytes},
                    {"savedBytes", usage.savedBytes},
                    {"readFromFile", usage.readFromFileBytes},
                    {"localSize", localSize >> 20},
                    {"preDownloadHeadTsCount", GlobalConfig::PreDownloadHeadTsCount()}});
}

void HLSVodScheduler::AddMachineItems(ReportItem& report) {
  const platform::MemoryStatus memory = platform::QueryMemory();
  int64_t storeSize = 0;
  VFS::GetVFSSize(storeSize, VFS::kTypeAny);
  AddItems(report, {{"totalCacheSize", SharedState::MemoryTotal() >> 20},
                    {"vodMaxCacheSize", GlobalInfo::MemoryBudget() >> 20},
                    {"maxUseMemory", GlobalConfig::MaxUseMemoryMB()},
                    {"availableMemory", memory.availableBytes >> 20},
                    {"totalMemory", memory.totalBytes >> 20},
                    {"cpu", 0},
                    {"appMemory", 0},
                    {"totalLocalSize", storeSize >> 20},
                    {"maxAppLocalSize", GlobalConfig::MaxAppCacheSizeMB()},
                    {"maxProxyLocalSize", GlobalInfo::DiskCacheBudget() >> 20},
                    {"noneLocalSizeReason", GlobalInfo::VideoDir().empty() ? kNoVideoDir : kHasVideoDir}});
}

}  // namespace zrp2p
