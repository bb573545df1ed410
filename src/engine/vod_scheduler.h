#pragma once

#include "engine/scheduler.h"

namespace zrp2p {

class HLSVodScheduler : public IScheduler {
 public:
  HLSVodScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache);
};

}  // namespace zrp2p
