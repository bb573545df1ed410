// Fetches the torrents of an on-demand video file by file, a little ahead of the download, and installs them in its
// cache. An answer that fails a check installs nothing. The owner holds the timer lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/timer.h"
#include "http/gvm_getter.h"
#include "store/cache/cache_manager.h"

namespace zrp2p {

// One record per segment. Nothing when the answer contradicts itself.
std::optional<std::vector<TorrentInfo>> ParseTorrentRsp(const GvmRsp& answer);

class TorrentLoader final : private GVMListener {
 public:
  using StepReporter = std::function<void(HttpStep step)>;

  // The loader posts to the timer, and the two go together.
  TorrentLoader(CacheManager& cache, publiclib::TimerBase& timer, StepReporter reportStep);

  // Asks for the torrent of the next segment that lacks one, unless too many answers were bad. With `save` a good
  // answer is also kept on disk.
  void RequestGvm(int32_t taskId, bool save);
  // Abandons the request under way.
  void Close();
  // Forgets the bad answers.
  void ResetErrors() { m_errors = {}; }

  // Safe on any thread.
  bool HasFiles() const { return m_bHasFiles; }

 private:
  struct Request {
    int32_t taskId = 0;
    bool save = false;
  };
  struct Errors {
    int32_t last = kGvmOk;
    int32_t lastOfServer = 0;
    int32_t count = 0;  // in a row
  };

  void OnGvmReturn(int32_t error, ByteSpan payload) override;
  void HandleAnswer(int32_t error, ByteSpan payload);
  int32_t ReadAnswer(const Request& request, ByteSpan payload, int32_t elapse);
  int32_t Install(const Request& request, const GvmRsp& answer, ByteSpan payload);
  // Counted from 1; 0 while the files are unknown.
  int32_t FileNumberOf(int32_t tsIndex) const;

  CacheManager& m_cache;
  publiclib::TimerBase& m_timer;
  const StepReporter m_reportStep;
  std::vector<int32_t> m_vTsCounts;  // by file, from the first good answer
  std::atomic<bool> m_bHasFiles = false;
  Errors m_errors;
  std::optional<Request> m_request;  // until its answer is handled
  uint32_t m_nRequestId = 0;         // changes only while the getter is idle
  GVMGetter m_getter{this};
};

}  // namespace zrp2p
