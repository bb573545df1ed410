// The messages of classic STUN (RFC 3489), over IPv4.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "platform/socket.h"

namespace zrp2p::stun {

using platform::Endpoint;
using TransactionId = std::array<uint8_t, 16>;

enum class MessageType : uint16_t { BindingRequest = 0x0001, BindingResponse = 0x0101, BindingError = 0x0111 };

enum class Attribute : uint16_t {
  MappedAddress = 0x0001,
  ResponseAddress = 0x0002,
  ChangeRequest = 0x0003,
  SourceAddress = 0x0004,
  ChangedAddress = 0x0005,
  Username = 0x0006,
  Password = 0x0007,
  MessageIntegrity = 0x0008,
  ErrorCode = 0x0009,
  UnknownAttribute = 0x000A,
  ReflectedFrom = 0x000B,
  XorOnly = 0x0021,
  XorMappedAddress = 0x8020,
  ServerName = 0x8022,
  SecondaryAddress = 0x8050,
};

struct Message {
  MessageType type{};
  TransactionId id{};
  // Each value as it stands on the wire. The parser enters only values of the right shape.
  std::map<Attribute, Bytes> attributes;

  std::optional<Endpoint> Address(Attribute attribute) const;
};

// After a failure the message holds what was read before it.
bool stunParseMessage(ByteSpan datagram, Message& message);
// With a password the message ends in a placeholder for the integrity value: no HMAC is computed.
Bytes stunEncodeMessage(const Message& message, std::string_view password = {});

// A test id other than 0 becomes the first byte of the random transaction id.
Message BuildBindingRequest(std::string_view username, bool changePort, bool changeIp, uint8_t testId);

// "1.2.3.4:5000"
std::string AddressToText(Endpoint address);

}  // namespace zrp2p::stun
