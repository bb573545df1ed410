#pragma once

#include "engine/scheduler.h"

namespace zrp2p {

class HLSLiveHttpScheduler : public IScheduler {
 public:
  HLSLiveHttpScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache,
                       bool p2pStream);
};

}  // namespace zrp2p
