#pragma once

#include <cstdint>

#include "engine/task_lists.h"
#include "http/reportor.h"

namespace zrp2p {

// In the foreground and, on a mobile platform, with the screen on.
bool IsAppVisible();

// The steps of the registry's tick, with what they remember from one tick to the next. They run under the timer lock,
// and those that take the tasks under the registry's lock too.
class Upkeep {
 public:
  // As before the first tick, the shared values that the steps write included.
  void Reset();

  // Starts the on-demand tracker client. A mobile platform stops both clients again off an unmetered network, and after
  // a while in the background.
  void CheckAppState();

  static void UpdateRunningFlags(const TaskLists& tasks);
  static void UpdateUploadChannels(const TaskLists& tasks);
  void UpdateMemoryTotals(const TaskLists& tasks);
  // Evicts from the disk store's play cache once that is well over its budget.
  static void FreeLocalCache();

  static void OnInitInfoReport();
  static void ReportPeerServerStatus();
  // What the tasks that are not running have uploaded; the others report for themselves.
  void ReportUploadStatus(const TaskLists& tasks);

 private:
  void StopTrackers();

  bool m_bTrackerStarted = false;
  int32_t m_nBackgroundSeconds = 0;
  int64_t m_nLastUploadTotal = 0;
  FlowState m_flow;
};

}  // namespace zrp2p
