// Datagrams from a tracker. The first byte of a message chooses the frame that the rest travels in, or none.
#include "fuzz/server_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint8_t kCommandCount = 5;
  ServerSession().Play({data, size}, [](ByteSpan message) {
    const ByteSpan body = message.subspan(1);
    if (message[0] >= kCommandCount) return ServerSession::Deliver(body);
    ServerSession::DeliverFrame(static_cast<PacketCommand>(static_cast<int>(PacketCommand::Login) + message[0]), body);
    std::vector<zrp2p::PeerInfo> peers;
    zrp2p::DecodeQuerySeedRsp(body, 0, peers);
  });
  return 0;
}
