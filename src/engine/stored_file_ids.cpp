/*
 * Collects the ids of stored files and hands them out in batches. GetFileIDFromVFS goes through
 * the store's resources, and AppendFileIDs matches a torrent against the clip sizes to find the
 * files with data. A FileIDBacklog keeps its ids until a sender has taken them.
 */
#include "engine/stored_file_ids.h"

#include <algorithm>
#include <numeric>
#include <span>

#include "base/clock.h"
#include "base/log.h"
#include "base/thread.h"
#include "config/global_config.h"
#include "http/gvm_getter.h"
#include "store/vfs/vfs.h"

namespace zrp2p {
namespace {

constexpr ptrdiff_t kBatchSize = 64;

void AppendFileIDs(const std::string& key, std::vector<std::string>& fileIds) {
  std::vector<GvmRsp> torrents;
  std::vector<int64_t> clipSizes;
  const int32_t result = LoadGvmFiles(key, torrents);
  if (result != kGvmOk || torrents.empty() || VFS::GetResourceBitmap(key, clipSizes) != VFS::kOk) {
    LOG_ERROR("key: %s, ret: %d, vGvmFile count: %zu", key.c_str(), result, torrents.size());
    return;
  }

  // Every torrent of a resource lists all its files. Loading has checked that the lists pair up, with no negative
  // count.
  const GvmRsp& torrent = torrents.front();
  const int64_t clipCount = std::accumulate(torrent.numList.begin(), torrent.numList.end(), int64_t{0});
  // The sizes are shared out in file order, so the totals must agree; this also keeps first()
  // within the span. With counts {2, 3} and five sizes, the first file takes clips 0 and 1, the
  // second 2 to 4.
  if (torrent.errorCode != 0 || clipCount != std::ssize(clipSizes)) return;
  std::span<const int64_t> rest = clipSizes;
  for (size_t i = 0; i < torrent.fileList.size(); ++i) {
    const auto clips = rest.first(torrent.numList[i]);
    if (std::ranges::any_of(clips, [](int64_t size) { return size > 0; })) fileIds.push_back(torrent.fileList[i]);
    rest = rest.subspan(clips.size());
  }
}

}  // namespace

std::vector<std::string> GetFileIDFromVFS() {
  const uint64_t startTime = GetTickCountMs();
  std::vector<std::string> keys;
  if (const VFS::Result result = VFS::GetVFSResIDList(keys); result != VFS::kOk) {
    LOG_ERROR("VFS::GetVFSResIDList failed, rc = %d", result);
  }
  std::vector<std::string> fileIds;
  for (const std::string& key : keys) {
    AppendFileIDs(key, fileIds);
    // Tested after a whole resource, so the count may pass the limit: 98 ids plus five more make
    // 103 for a limit of 100.
    if (std::ssize(fileIds) >= GlobalConfig::PeerServerMaxReportFileIDNum()) break;
    if (publiclib::Thread::IsCurrentStopping()) break;
  }
  LOG_INFO("VFS::GetVFSResIDList done, fileID count = %zu, elapse = %d ms", fileIds.size(), ElapsedMs(startTime));
  return fileIds;
}

void FileIDBacklog::Report(const Sender& send) {
  while (!m_vFileIDs.empty()) {
    const auto end = m_vFileIDs.begin() + std::min(kBatchSize, std::ssize(m_vFileIDs));
    // A refused batch leaves the ids and m_bFirst as they were, so the retry carries the same
    // mark. 150 ids go as 64, 64 and 22.
    if (!send({m_vFileIDs.begin(), end}, m_bFirst)) return;
    m_vFileIDs.erase(m_vFileIDs.begin(), end);
    m_bFirst = false;
  }
}

}  // namespace zrp2p
