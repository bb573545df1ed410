// Datagrams from a punch server, to a player whose tracker login has just succeeded.
#include "fuzz/server_session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ServerSession session;
  session.DeliverFrame(PacketCommand::Login, kor::Encode(zrp2p::PsLoginRsp{zrp2p::PsResult::Ok, 5}));
  test::RunEvents();
  session.Play({data, size}, ServerSession::Deliver);
  return 0;
}
