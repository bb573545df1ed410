// Lets several clients talk to one server address through the one UDP socket.
//
// The two punch clients always share their server, and the two tracker clients may. An answer does not say whose
// request it answers, so requests are remembered in the order sent and an answer goes to the client that has waited
// longest for one of its kind. After a lost datagram that can be the wrong client; the next heartbeat puts it right.
// A datagram that no client claims goes on to the session of address (0, 0), so that listening to an address never cuts
// off a peer who lives there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "platform/socket.h"
#include "wire/zel_stream.h"

namespace zrp2p {

// Guarded by the UDP session lock, which the caller of every operation holds.
class ServerClient {
 public:
  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;

 protected:
  struct Claim {
    // The strongest claim wins.
    enum class Strength {
      None,
      Unreadable,  // from this client's server, in no form that it knows
      Readable,
      Addressed,  // it names this client
    };

    Strength strength = Strength::None;
    std::string topic;  // for an answer: what was passed to SendToServer with its request
  };

  ServerClient();
  ~ServerClient();

  // Replaces the addresses whose datagrams this client is offered. One that is not set is left out.
  void ListenTo(const std::vector<platform::Endpoint>& servers);
  // Also forgets the requests that are still unanswered.
  void StopListening();
  // True when the whole datagram went out. The topic is empty when no answer is expected.
  bool SendToServer(ByteSpan data, platform::Endpoint server, std::string topic = {});

 private:
  class Multiplexer;

  virtual Claim Examine(ByteSpan data, platform::Endpoint from) = 0;
  virtual void OnUdpRecv(ByteSpan data, platform::Endpoint from) = 0;

  Multiplexer& m_multiplexer;
};

// The handler's result; nothing, and no call, when the message does not decode.
template <class Client, class Message>
std::optional<int32_t> DecodeAndHandle(ByteSpan data, Client* client, int32_t (Client::*handler)(const Message&)) {
  const auto message = kor::Decode<Message>(data);
  return message ? std::optional((client->*handler)(*message)) : std::nullopt;
}

}  // namespace zrp2p
