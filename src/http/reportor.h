// Statistics for the collector. Reporting is safe on any thread under any lock and never waits for the network.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/thread.h"
#include "platform/socket.h"

namespace zrp2p {

enum ReportKind : int32_t {
  kReportPeriodic = 0,  // of a task, or of the uploads
  kReportFinal = 2,     // of a task that stops
  kReportStep = 3,      // one exchange with a server
  kReportStorage = 5,
  kReportTypeChange = 6,  // of a task that is reused as another type
  kReportServerStatus = 7,
  kReportDestroyed = 8,  // the last of an on-demand task
};

enum class ServerType : int32_t {
  Config = 0,
  TrackerEntry = 1,  // the tracker that redirects a login
  Tracker = 2,
  PunchEntry = 3,  // the punch server that redirects a login
  Punch = 4,
  Stun = 5,
  Torrent = 7,
  Playlist = 8,
  Segment = 9,
  UrlSwitch = 10,
  VideoInfo = 11,
  UploadTest = 12,
};

struct ReportItem {
  int32_t kind = kReportPeriodic;
  std::map<std::string, std::string> values;
};

void SetReportItem(ReportItem& item, std::string_view key, std::string_view value);
void SetReportItem(ReportItem& item, std::string_view key, int64_t value);

// In ms.
struct SvrElapseInfo {
  int32_t dnsElapse = 0;
  int32_t connectElapse = 0;
  int32_t firstRecvElapse = 0;
  int32_t totalRecvElapse = 0;
};

struct HttpStep {
  ServerType serverType = ServerType::Segment;
  std::string keyId;
  std::string playId;
  int32_t taskType = 0;
  int32_t tryTimes = 0;
  int32_t switchUrlTimes = 0;
  std::string url;
  std::string redirectedUrl;
  platform::Endpoint server;
  int32_t errorCode = 0;
  int32_t serverReturnCode = 0;
  int32_t serverErrorCode = 0;
  SvrElapseInfo elapse;
};

void ReportServerStep(ServerType type, int32_t tryTimes, platform::Endpoint server, int32_t errorCode,
                      int32_t serverReturnCode, const SvrElapseInfo& elapse);
void ReportHttpStep(const HttpStep& step);
void ReportVinfoResult(std::string_view videoId, std::string_view format, int32_t errorCode);

template <class Count>
struct FlowCounters {
  Count http = 0;
  Count httpRepeated = 0;
  Count p2p = 0;
  Count p2pRepeated = 0;
  Count upload = 0;
  Count uploadFromFile = 0;
  Count checkFailed = 0;
};
using FlowTotals = FlowCounters<int64_t>;

// The byte totals at the previous report.
struct FlowState {
  FlowTotals totals;
  uint64_t time = 0;  // GetTickCountMs
};

// What happened since the previous report.
struct FlowRate {
  int32_t interval = 0;  // ms
  FlowCounters<int32_t> bytes;
  // Bytes per second, in steps of 1000.
  int32_t httpSpeed = 0;
  int32_t p2pSpeed = 0;
  int32_t uploadSpeed = 0;
};

// Moves `previous` on to the totals and the present time.
FlowRate CalcFlowRate(FlowState& previous, const FlowTotals& totals);

// Sends the queued items one by one on its own thread. An item is sent once, and lost when that fails; what is still
// queued when the thread stops is dropped.
class Reportor : public publiclib::ThreadT<Reportor> {
 public:
  // Beyond this many, the oldest item makes room: a collector that is slow or silent must not cost memory.
  static constexpr size_t kMaxQueuedReports = 256;

  static Reportor& Instance();

  Reportor();
  ~Reportor() override { StopAndWait(); }

  // Also wakes the thread.
  void AddReport(ReportItem item);
  // The oldest item. A test that leaves the thread stopped reads the reports with it.
  std::optional<ReportItem> PopReport();

 private:
  void ReportThread();
  void SendReport(const ReportItem& item);

  std::mutex m_queueLock;
  std::deque<ReportItem> m_queue;
  uint32_t m_nSerial = 0;  // the report thread's own
};

}  // namespace zrp2p
