#include "engine/read_pattern.h"

#include <utility>

#include "base/log.h"
#include "config/global_config.h"
#include "config/shared_state.h"

namespace zrp2p {
namespace {

constexpr int32_t kModeSequential = 1;
constexpr int32_t kModeJumping = 2;
constexpr int32_t kHeadTsCount = 2;

}  // namespace

void ReadPattern::CheckDownloadMode(bool previousWasReadToEnd) {
  if (std::exchange(m_bModeKnown, true)) return;
  SharedState::DownloadMode.Set(previousWasReadToEnd ? kModeSequential : kModeJumping);
  LOG_INFO("download mode: %d", SharedState::DownloadMode());
}

void ReadPattern::CheckPreDownloadType(int32_t sequence) {
  LOG_INFO("ReadTsData, lpszFileName: %d.ts, requestTimes: %d", sequence, m_nRequestTimes);
  if (m_nRequestTimes > kHeadTsCount + 1) return;
  LOG_INFO("IsNeedCheckPreDownload: %d, requestTimes: %d, sid: %d", GlobalConfig::IsNeedCheckPreDownload(),
           m_nRequestTimes, sequence);

  const int32_t earlierReads = m_nRequestTimes++ - 1;
  if (earlierReads < kHeadTsCount) {
    m_bReadInOrder = m_bReadInOrder && sequence == earlierReads;
    return;
  }
  if (m_bReadInOrder && sequence > kHeadTsCount) GlobalConfig::PreDownloadHeadTsCount.Set(kHeadTsCount);
  LOG_INFO("PreDownloadHeadTsCount: %d", GlobalConfig::PreDownloadHeadTsCount());
  GlobalConfig::IsNeedCheckPreDownload.Set(false);
}

}  // namespace zrp2p
