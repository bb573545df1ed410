#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "p2p/upload_test_messages.h"
#include "services/tcp_server.h"

namespace services {

// The upload-test server. Thread-safe. It measures nothing: its script names the speed.
class UploadTestServer {
 public:
  enum class Fault { None, SilentAtLogin, StopsReading, ClosesAfterData, SplitsFrames };

  // By default a test takes a moment and earns the most upload channels.
  struct Script {
    int refusals = 0;  // logins of a connection that are refused first
    zrp2p::UploadTestLoginRsp login{zrp2p::UploadTestLoginRsp::kAccepted, 77, 1000, 1};
    zrp2p::UploadTestResultRsp result{true, 1000};
    Fault fault = Fault::None;
  };

  explicit UploadTestServer(Endpoint address = kAnyLoopbackPort) : UploadTestServer(address, Script()) {}
  UploadTestServer(Endpoint address, Script script);

  Endpoint Address() const { return m_server.Address(); }
  // The settings that point a client here, as members of a JSON object.
  std::string Settings() const { return ServerSettings("UploadTest", Address()); }

  int ConnectionCount() const { return m_server.ConnectionCount(); }
  int LoginCount() const { return m_nLogins; }
  // Of the data frames that named the uin of the login answer.
  int64_t FillerBytes() const { return m_nFillerBytes; }

 private:
  void ServeConnection(Connection& connection);
  bool Send(Connection& connection, PacketCommand command, ByteSpan body) const;

  const Script m_script;
  std::atomic<int> m_nLogins = 0;
  std::atomic<int64_t> m_nFillerBytes = 0;
  TcpServer m_server;
};

}  // namespace services
