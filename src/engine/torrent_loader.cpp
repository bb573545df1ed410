/*
 * Fetches the check values of a video's segments from a server and puts them into the cache, one
 * request at a time. RequestGvm picks the next segment that lacks them; the answer comes in
 * through OnGvmReturn, which queues it on the timer, and is then decoded, checked, installed and,
 * if asked for, saved to a file. The pending request and its number decide whether an answer still
 * counts. The errors kept from earlier answers decide whether another request is made.
 */
#include "engine/torrent_loader.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "config/global_config.h"

namespace zrp2p {
namespace {

// The hash must have at least check.size() characters, as the copy does not look at its length;
// anything beyond that is dropped.
CheckValue ToCheckValue(const std::string& hash) {
  CheckValue check;
  std::copy_n(hash.begin(), check.size(), check.begin());
  return check;
}

}  // namespace

// All or nothing: a single segment whose layout fails discards the whole answer, so the cache
// never gets part of a file.
std::optional<std::vector<TorrentInfo>> ParseTorrentRsp(const GvmRsp& answer) {
  if (!CheckGvmRsp(answer)) return std::nullopt;
  std::vector<TorrentInfo> torrents;
  for (const GvmTsInfo& ts : answer.file.tsInfos) {
    // The server counts segments from 1 and the cache from 0, so index 3 becomes 2. Each pass adds
    // one torrent, which makes torrents.size() the position of this segment in tsSizes.
    TorrentInfo torrent{answer.file.name, ts.index - 1, answer.file.tsSizes[torrents.size()], ToCheckValue(ts.md5), {}};
    for (const std::string& hash : ts.blockMd5s) torrent.blocks.push_back({ToCheckValue(hash), ts.blockSize});
    // The loop gave every block the full size, but the last may be shorter: three blocks of size
    // 1000 with a last size of 400 become 1000, 1000, 400. Layout needs the corrected sizes, so it
    // comes after.
    torrent.blocks.back().size = ts.lastBlockSize;
    if (!torrent.Layout()) return std::nullopt;
    torrents.push_back(std::move(torrent));
  }
  return torrents;
}

TorrentLoader::TorrentLoader(CacheManager& cache, publiclib::TimerBase& timer, StepReporter reportStep)
    : m_cache(cache), m_timer(timer), m_reportStep(std::move(reportStep)) {}

void TorrentLoader::RequestGvm(int32_t taskId, bool save) {
  // A size mismatch ends the requests for good, since only a further answer could replace that
  // last error. Other errors do so once enough have come in a row.
  if (m_request || m_errors.count >= GlobalConfig::GVMMaxErrorTimes() || m_errors.last == kCacheTorrentSizeMismatch) {
    return;
  }
  // Looks ahead by as many segments as the first file holds, or by one while the counts are
  // unknown.
  const std::vector<TsInfo> ahead = m_cache.GetUnfinishedTs(m_vTsCounts.empty() ? 1 : std::max(m_vTsCounts.front(), 1));
  const auto ts = std::ranges::find(ahead, false, &TsInfo::hasMD5);
  if (ts == ahead.end()) return;

  // Raised before the request goes out, so an answer still queued from an earlier one no longer
  // matches.
  ++m_nRequestId;
  const int32_t result = m_getter.GetResourceGvm(m_cache.GetKey(), FileNumberOf(ts->sequenceId), ts->sequenceId + 1);
  // A request that could not be sent is reported but neither becomes pending nor adds to the error
  // count, so the next call may try again.
  if (result == kGvmOk) {
    m_request = {taskId, save};
  } else {
    m_reportStep({.serverType = ServerType::Torrent, .server = m_getter.State().server, .errorCode = result});
  }
}

void TorrentLoader::Close() {
  m_getter.Close();
  m_request.reset();
}

void TorrentLoader::OnGvmReturn(int32_t error, ByteSpan payload) {
  // The payload is copied because the event runs after this call has returned. If request 4 is
  // closed and 5 sent before the event runs, 4 no longer equals 5 and the answer is dropped.
  m_timer.PushEvent([this, id = m_nRequestId, error, bytes = ToBytes(payload)] {
    if (m_request && id == m_nRequestId) HandleAnswer(error, bytes);
  });
}

void TorrentLoader::HandleAnswer(int32_t error, ByteSpan payload) {
  // Request and state are copied first because Close resets the one and shuts the getter that
  // holds the other.
  const Request request = *m_request;
  const GVMState state = m_getter.State();
  Close();
  if (error != kGvmOk || payload.empty()) {
    LOG_ERROR("P2PKey: %s, taskID: %d, get torrent failed !!! errCode = %d", m_cache.GetKey().c_str(), request.taskId,
              error);
    // An empty payload without an error counts as a failed decode, so it too adds to the count.
    m_errors.last = error != kGvmOk ? error : kGvmDecodeFailed;
  } else {
    const SvrElapseInfo& times = state.elapse;
    m_errors.last = ReadAnswer(request, payload, times.dnsElapse + times.connectElapse + times.firstRecvElapse);
  }
  // Counts failures in a row: one success sets it back to 0.
  m_errors.count = m_errors.last == kGvmOk ? 0 : m_errors.count + 1;
  m_reportStep({.serverType = ServerType::Torrent,
                .tryTimes = m_errors.count,
                .server = state.server,
                .errorCode = m_errors.last,
                .serverReturnCode = m_errors.lastOfServer,
                .elapse = state.elapse});
}

int32_t TorrentLoader::ReadAnswer(const Request& request, ByteSpan payload, int32_t elapse) {
  const char* key = m_cache.GetKey().c_str();
  const std::optional<GvmRsp> answer = DecodeGvmRsp(payload);
  if (!answer) {
    LOG_INFO("P2PKey: %s, decode gvm failed !!! elapse = %dms", key, elapse);
    return kGvmDecodeFailed;
  }
  if (answer->errorCode != 0) {
    m_errors.lastOfServer = answer->errorCode;
    LOG_INFO("P2PKey: %s, get gvm failed !!! rsp.m_errcode = %d, elapse = %dms", key, answer->errorCode, elapse);
    return kGvmServerError;
  }
  if (answer->resourceId != ResIDToP2PKey(key)) {
    LOG_INFO("P2PKey: %s, gvm resource id is not match, rsp.m_resource_id = %s, elapse = %dms", key,
             answer->resourceId.c_str(), elapse);
    return kGvmWrongResource;
  }
  LOG_INFO("P2PKey: %s, get gvm OK, elapse = %dms", key, elapse);
  return Install(request, *answer, payload);
}

int32_t TorrentLoader::Install(const Request& request, const GvmRsp& answer, ByteSpan payload) {
  const std::string& key = m_cache.GetKey();
  const auto torrents = ParseTorrentRsp(answer);
  if (!torrents) {
    LOG_INFO("P2PKey: %s, taskID: %d, parse gvm failed !!!", key.c_str(), request.taskId);
    return kGvmCheckFailed;
  }
  // The counts of the first answer that has any are kept, and FileNumberOf relies on them from
  // then on.
  if (m_vTsCounts.empty()) m_vTsCounts = answer.numList;
  m_bHasFiles = !m_vTsCounts.empty();
  // The cache's own error code is passed up and becomes the last error, which is how a size
  // mismatch reaches the test in RequestGvm.
  if (const int32_t result = m_cache.SetTorrent(*torrents); result != kCacheOk) {
    LOG_INFO("P2PKey: %s, taskID: %d, Set torrent failed !!! errCode = %d", key.c_str(), request.taskId, result);
    return result;
  }
  LOG_INFO("P2PKey: %s, taskID: %d, Set torrent ok", key.c_str(), request.taskId);
  if (!request.save) return kGvmOk;

  const int32_t saved = GVMGetter::SaveGvmFile(payload, key, key + '.' + std::to_string(answer.file.number));
  if (saved == kGvmOk) {
    LOG_INFO("P2PKey: %s, taskID: %d, save torrent ok", key.c_str(), request.taskId);
  } else {
    LOG_ERROR("P2PKey: %s, taskID: %d, save torrent failed !!! errCode = %d", key.c_str(), request.taskId, saved);
  }
  // A failed save is only logged, because the cache already has the torrents and asking again
  // would gain nothing for playback.
  return kGvmOk;
}

// Counts from 1: with counts of 100, 100 and 50, index 99 is in file 1 and index 120 in file 2. An
// index past the end gives the last file, and 0 means that no counts are known yet.
int32_t TorrentLoader::FileNumberOf(int32_t tsIndex) const {
  int32_t number = 0;
  for (const int32_t count : m_vTsCounts) {
    ++number;
    if (tsIndex < count) break;
    tsIndex -= count;
  }
  return number;
}

}  // namespace zrp2p
