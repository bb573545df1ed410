// The families of task types.
#pragma once

#include "hlsmesh/zrp2p.h"

namespace zrp2p {

constexpr bool IsLoopType(ZRP2P_TaskType type) { return type == ZRP2P_TASK_LOOP || type == ZRP2P_TASK_LOOP_ADVERT; }
constexpr bool IsAdvertType(ZRP2P_TaskType type) { return type == ZRP2P_TASK_ADVERT || type == ZRP2P_TASK_LOOP_ADVERT; }
constexpr bool IsPrepareType(ZRP2P_TaskType type) {
  return type == ZRP2P_TASK_PREPARE || type == ZRP2P_TASK_PREPARE_ALT;
}
// Those that download into the play cache.
constexpr bool IsPlayCacheType(ZRP2P_TaskType type) { return type >= ZRP2P_TASK_VOD && type <= ZRP2P_TASK_PREPARE_ALT; }
// Those whose key names a resource of the disk store.
constexpr bool UsesDiskStore(ZRP2P_TaskType type) {
  return IsPlayCacheType(type) || type == ZRP2P_TASK_OFFLINE_DOWNLOAD || type == ZRP2P_TASK_OFFLINE_PLAY ||
         type == ZRP2P_TASK_UPLOAD;
}

}  // namespace zrp2p
