#pragma once

#include "engine/vod_scheduler.h"

namespace zrp2p {

class HLSOfflineScheduler : public HLSVodScheduler {
 public:
  HLSOfflineScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache);
};

}  // namespace zrp2p
