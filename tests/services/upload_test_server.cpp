#include "services/upload_test_server.h"

#include "wire/zel_stream.h"

namespace services {
namespace {

constexpr int32_t kPauseMs = 20;

}  // namespace

UploadTestServer::UploadTestServer(Endpoint address, Script script)
    : m_script(script), m_server(address, [this](Connection& connection) { ServeConnection(connection); }) {}

void UploadTestServer::ServeConnection(Connection& connection) {
  int refusals = m_script.refusals;
  while (const std::optional<CVideoPacket> packet = connection.ReceivePacket()) {
    if (packet->body.head.command == PacketCommand::UploadTestLogin) {
      ++m_nLogins;
      zrp2p::UploadTestLoginRsp answer = m_script.login;
      if (refusals-- > 0) answer.ret = zrp2p::UploadTestLoginRsp::kRefused;
      if (m_script.fault != Fault::SilentAtLogin) Send(connection, PacketCommand::UploadTestLogin, kor::Encode(answer));
      while (m_script.fault == Fault::StopsReading && connection.Pause(kPauseMs)) {
      }
      continue;
    }
    const auto data = kor::Decode<zrp2p::UploadTestData>(packet->payload());
    if (!data || packet->body.head.clientId != m_script.login.uin) return;
    m_nFillerBytes += std::ssize(data->filler);
    if (!data->last) continue;
    if (m_script.fault == Fault::ClosesAfterData) return;
    Send(connection, PacketCommand::UploadTestData, kor::Encode(m_script.result));
  }
}

bool UploadTestServer::Send(Connection& connection, PacketCommand command, ByteSpan body) const {
  const Bytes bytes = CVideoPacket::MakeFrame(command, body);
  const ByteSpan frame = bytes;
  if (m_script.fault != Fault::SplitsFrames) return connection.Send(frame);
  return connection.Send(frame.first(3)) && connection.Pause(kPauseMs) && connection.Send(frame.subspan(3, 20)) &&
         connection.Pause(kPauseMs) && connection.Send(frame.subspan(23));
}

}  // namespace services
