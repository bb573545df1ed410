#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrp2p {

// The ids of the files of which the disk store holds a clip, up to about PeerServerMaxReportFileIDNum. It reads every
// resource's torrents, so it runs on the store's load thread.
std::vector<std::string> GetFileIDFromVFS();

// The stored file ids that the tracker has not heard of yet.
class FileIDBacklog {
 public:
  // True when the report went out. The first of a series stands for a full set.
  using Sender = std::function<bool(const std::vector<std::string>& batch, bool isFirst)>;

  FileIDBacklog() = default;
  explicit FileIDBacklog(std::vector<std::string> fileIds) : m_vFileIDs(std::move(fileIds)) {}

  // Sends batch after batch. One that does not go out stays, with those behind it, for the next call.
  void Report(const Sender& send);

 private:
  std::vector<std::string> m_vFileIDs;
  bool m_bFirst = true;
};

}  // namespace zrp2p
