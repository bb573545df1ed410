#include "services/torrent_server.h"

#include <algorithm>
#include <stdexcept>

#include "base/paths.h"
#include "platform/system.h"
#include "store/cache/piece_map.h"
#include "wire/zel_stream.h"

namespace services {
namespace {

std::string Hash(ByteSpan data) { return std::string(AsText(platform::Md5(data))); }

// With the blocks that a player without a torrent chooses, so that the bitmaps of all players agree.
zrp2p::GvmTsInfo DescribeSegment(int32_t index, ByteSpan segment) {
  const auto layout = zrp2p::BlockLayout::ForSize(static_cast<int32_t>(segment.size()));
  zrp2p::GvmTsInfo info{index, layout.blockCount, layout.blockSize, layout.BlockLength(layout.blockCount - 1),
                        Hash(segment)};
  for (int32_t block = 0; block < layout.blockCount; ++block) {
    info.blockMd5s.push_back(Hash(segment.subspan(layout.BlockStart(block), layout.BlockLength(block))));
  }
  return info;
}

// Of names that differ only in a number, the shorter has the smaller one.
std::vector<std::string> SegmentNames(const std::string& folder) {
  std::vector<platform::DirEntry> entries;
  if (platform::ListDir(folder, entries) != 0) throw std::runtime_error("cannot list " + folder);
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : entries) {
    if (entry.name.ends_with(".ts")) names.push_back(entry.name);
  }
  std::ranges::sort(names, {}, [](const std::string& name) { return std::pair(name.size(), name); });
  return names;
}

}  // namespace

TorrentServer::TorrentServer(Endpoint address)
    : m_server(address, [this](Connection& connection) { ServeConnection(connection); }) {}

void TorrentServer::AddResource(const std::string& key, const std::vector<Bytes>& segments, int segmentsPerFile) {
  Files files;
  for (const Bytes& segment : segments) AddSegment(files, key, segment, segmentsPerFile);
  SetResource(key, std::move(files));
}

void TorrentServer::AddFolder(const std::string& key, const std::string& folder, int segmentsPerFile) {
  Files files;
  for (const std::string& name : SegmentNames(folder)) {
    Bytes segment;
    if (platform::ReadWholeFile(JoinPath(folder, name), INT32_MAX, segment) != 0 || segment.empty()) {
      throw std::runtime_error("cannot read " + JoinPath(folder, name));
    }
    AddSegment(files, key, segment, segmentsPerFile);
  }
  SetResource(key, std::move(files));
}

void TorrentServer::SetTamper(std::function<void(zrp2p::GvmRsp&)> tamper) {
  const std::lock_guard lock(m_lock);
  m_tamper = std::move(tamper);
}

// The segment chooses the file: a client that has not seen the file list yet cannot name it.
zrp2p::GvmRsp TorrentServer::Answer(const zrp2p::GvmReq& request) const {
  const std::lock_guard lock(m_lock);
  zrp2p::GvmRsp answer{.errorCode = kUnknownResource, .resourceId = zrp2p::ResIDToP2PKey(request.resourceId)};
  if (const auto resource = m_mapResources.find(answer.resourceId); resource != m_mapResources.end()) {
    answer.errorCode = 0;
    for (const zrp2p::GvmFileInfo& file : resource->second) {
      if (answer.fileList.empty() || file.tsInfos.front().index <= request.tsIndex) answer.file = file;
      answer.fileList.push_back(file.name);
      answer.numList.push_back(static_cast<int32_t>(file.tsInfos.size()));
    }
  }
  if (m_tamper) m_tamper(answer);
  return answer;
}

std::vector<zrp2p::GvmReq> TorrentServer::Requests() const {
  const std::lock_guard lock(m_lock);
  return m_vRequests;
}

void TorrentServer::AddSegment(Files& files, const std::string& key, ByteSpan segment, int segmentsPerFile) {
  const int32_t index = files.empty() ? 1 : files.back().tsInfos.back().index + 1;
  if (files.empty() || std::ssize(files.back().tsInfos) >= segmentsPerFile) {
    const auto number = static_cast<int32_t>(files.size() + 1);
    files.push_back({.name = key + "." + std::to_string(number), .number = number});
  }
  files.back().tsSizes.push_back(static_cast<int32_t>(segment.size()));
  files.back().tsInfos.push_back(DescribeSegment(index, segment));
}

void TorrentServer::SetResource(const std::string& key, Files files) {
  const std::lock_guard lock(m_lock);
  m_mapResources[zrp2p::ResIDToP2PKey(key)] = std::move(files);
}

void TorrentServer::ServeConnection(Connection& connection) {
  while (auto packet = connection.ReceivePacket()) {
    const auto request = kor::Decode<zrp2p::GvmReq>(packet->payload());
    if (!request || packet->body.head.command != PacketCommand::Torrent) return;
    {
      const std::lock_guard lock(m_lock);
      m_vRequests.push_back(*request);
    }
    packet->setPayload(kor::Encode(Answer(*request)));
    if (!connection.SendPacket(std::move(*packet))) return;
  }
}

}  // namespace services
