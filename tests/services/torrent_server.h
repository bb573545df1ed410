#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "http/gvm_records.h"
#include "services/tcp_server.h"

namespace services {

// The torrent server. Thread-safe. A resource is named as the library's clients name it: by its task's key.
class TorrentServer {
 public:
  static constexpr int kSegmentsPerFile = 30;
  static constexpr int32_t kUnknownResource = 1;  // the error code in the answer

  explicit TorrentServer(Endpoint address = kAnyLoopbackPort);

  Endpoint Address() const { return m_server.Address(); }

  // The segments in playlist order. A later call replaces the resource.
  void AddResource(const std::string& key, const std::vector<Bytes>& segments, int segmentsPerFile = kSegmentsPerFile);
  // The folder's ".ts" files, ordered as their numbers are. Throws when it cannot read them.
  void AddFolder(const std::string& key, const std::string& folder, int segmentsPerFile = kSegmentsPerFile);
  // Lets a test spoil every answer before it is sent.
  void SetTamper(std::function<void(zrp2p::GvmRsp& answer)> tamper);

  // What a client gets for the request.
  zrp2p::GvmRsp Answer(const zrp2p::GvmReq& request) const;
  std::vector<zrp2p::GvmReq> Requests() const;

 private:
  using Files = std::vector<zrp2p::GvmFileInfo>;

  static void AddSegment(Files& files, const std::string& key, ByteSpan segment, int segmentsPerFile);
  void SetResource(const std::string& key, Files files);
  void ServeConnection(Connection& connection);

  mutable std::mutex m_lock;  // guards the three below
  std::map<std::string, Files> m_mapResources;
  std::function<void(zrp2p::GvmRsp&)> m_tamper;
  std::vector<zrp2p::GvmReq> m_vRequests;
  TcpServer m_server;
};

}  // namespace services
