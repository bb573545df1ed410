#pragma once

#include "engine/live_http_scheduler.h"

namespace zrp2p {

class HLSLiveScheduler : public HLSLiveHttpScheduler {
 public:
  HLSLiveScheduler(int32_t taskId, ZRP2P_TaskType type, std::string key, std::string urls, CacheManager& cache);
};

}  // namespace zrp2p
