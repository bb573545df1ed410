#include "p2p/stun_message.h"

#include <algorithm>

#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"

namespace zrp2p::stun {
namespace {

constexpr size_t kHeaderSize = 20;
constexpr size_t kAttributeHeadSize = 4;
constexpr size_t kAddressSize = 8;
constexpr size_t kFlagsSize = 4;
constexpr size_t kIntegritySize = 20;
constexpr size_t kMaxTextSize = 255;
constexpr size_t kErrorHeadSize = 4;
constexpr size_t kMaxErrorSize = 261;
constexpr size_t kMaxTypeListSize = 16;
constexpr uint8_t kFamilyIpv4 = 1;
constexpr uint8_t kFamilyIpv6 = 2;
constexpr uint32_t kChangePort = 2;
constexpr uint32_t kChangeIp = 4;
// A receiver may skip an unknown attribute above this type.
constexpr uint16_t kLastMandatoryType = 0x7FFF;

enum class Shape { Address, Flags, Text, Secret, Integrity, Error, TypeList, Any };

struct AttributeInfo {
  Attribute type;
  const char* name;
  Shape shape;
};

constexpr AttributeInfo kAttributes[] = {
    {Attribute::MappedAddress, "MappedAddress", Shape::Address},
    {Attribute::ResponseAddress, "ResponseAddress", Shape::Address},
    {Attribute::ChangeRequest, "ChangeRequest", Shape::Flags},
    {Attribute::SourceAddress, "SourceAddress", Shape::Address},
    {Attribute::ChangedAddress, "ChangedAddress", Shape::Address},
    {Attribute::Username, "Username", Shape::Text},
    {Attribute::Password, "Password", Shape::Secret},
    {Attribute::MessageIntegrity, "MessageIntegrity", Shape::Integrity},
    {Attribute::ErrorCode, "ErrorCode", Shape::Error},
    {Attribute::UnknownAttribute, "UnknownAttribute", Shape::TypeList},
    {Attribute::ReflectedFrom, "ReflectedFrom", Shape::Address},
    {Attribute::XorOnly, "xorOnly", Shape::Any},
    {Attribute::XorMappedAddress, "XorMappedAddress", Shape::Address},
    {Attribute::ServerName, "ServerName", Shape::Text},
    {Attribute::SecondaryAddress, "SecondaryAddress", Shape::Address},
};

unsigned Length(ByteSpan bytes) { return static_cast<unsigned>(bytes.size()); }

Endpoint LoadAddress(ByteSpan value) { return {LoadBigEndian<uint32_t>(value, 4), LoadBigEndian<uint16_t>(value, 2)}; }

bool IsAddress(ByteSpan value) {
  if (value.size() != kAddressSize) {
    LOG_ERROR("hdrLen wrong for Address");
    return false;
  }
  const uint8_t family = value[1];
  if (family == kFamilyIpv6) {
    LOG_INFO("ipv6 not supported");
  } else if (family != kFamilyIpv4) {
    LOG_INFO("bad address family: %u", family);
  }
  return family == kFamilyIpv4;
}

bool HasShape(ByteSpan value, Shape shape) {
  const auto require = [](bool holds, const char* complaint) {
    if (!holds) LOG_INFO("%s", complaint);
    return holds;
  };
  const size_t size = value.size();
  switch (shape) {
    case Shape::Address: return IsAddress(value);
    case Shape::Flags:
      if (size != kFlagsSize) LOG_INFO("hdr length = %u expecting %u ", Length(value), unsigned{kFlagsSize});
      return require(size == kFlagsSize, "Incorrect size for ChangeRequest");
    case Shape::Text:
    case Shape::Secret:
      if (!require(size <= kMaxTextSize, "String is too large")) return false;
      if (size % 4 != 0) LOG_INFO("Bad length string %u", Length(value));
      return size % 4 == 0;
    case Shape::Integrity: return require(size == kIntegritySize, "MessageIntegrity must be 20 bytes");
    case Shape::Error: return size >= kErrorHeadSize && require(size <= kMaxErrorSize, "head on Error too large");
    case Shape::TypeList: return size <= kMaxTypeListSize && size % 4 == 0;
    case Shape::Any: break;
  }
  return true;
}

// Up to the first control character, so that a server cannot forge log lines.
std::string Printable(ByteSpan text) {
  return {text.begin(), std::ranges::find_if(text, [](uint8_t c) { return c < ' '; })};
}

// For the log. The value has its shape.
std::string ToText(ByteSpan value, Shape shape) {
  switch (shape) {
    case Shape::Address: return AddressToText(LoadAddress(value));
    case Shape::Flags: return std::to_string(LoadBigEndian<uint32_t>(value));
    case Shape::Text: return Printable(value);
    case Shape::Error: return Format("%u %u %s", value[2], value[3], Printable(value.subspan(kErrorHeadSize)).c_str());
    case Shape::Any: return "true";
    default: return Format("%u bytes", Length(value));
  }
}

bool ParseAttribute(uint16_t type, ByteSpan value, Message& message) {
  const auto* info = std::ranges::find(kAttributes, Attribute{type}, &AttributeInfo::type);
  if (info == std::end(kAttributes)) {
    LOG_INFO("Unknown attribute: %d", type);
    return type > kLastMandatoryType;
  }
  if (!HasShape(value, info->shape)) {
    LOG_INFO("problem parsing %s", info->name);
    return false;
  }
  LOG_INFO("%s = %s", info->name, ToText(value, info->shape).c_str());
  message.attributes[info->type] = ToBytes(value);
  return true;
}

void AppendAttribute(Bytes& out, const AttributeInfo& info, ByteSpan value) {
  LOG_INFO("Encoding %s: %s", info.name, HasShape(value, info.shape) ? ToText(value, info.shape).c_str() : "");
  AppendBigEndian(out, static_cast<uint16_t>(info.type));
  AppendBigEndian(out, static_cast<uint16_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

}  // namespace

std::optional<Endpoint> Message::Address(Attribute attribute) const {
  const auto found = attributes.find(attribute);
  if (found == attributes.end() || found->second.size() != kAddressSize) return std::nullopt;
  return LoadAddress(found->second);
}

bool stunParseMessage(ByteSpan datagram, Message& message) {
  LOG_INFO("Received stun message: %u bytes", Length(datagram));
  message = {};
  if (datagram.size() < kHeaderSize) {
    LOG_INFO("Bad message");
    return false;
  }
  message.type = MessageType{LoadBigEndian<uint16_t>(datagram)};
  std::ranges::copy(datagram.subspan(4, message.id.size()), message.id.begin());
  ByteSpan rest = datagram.subspan(kHeaderSize);
  if (const uint16_t length = LoadBigEndian<uint16_t>(datagram, 2); length != rest.size()) {
    LOG_INFO("Message header length doesn't match message size: %u - %u", length, Length(datagram));
    return false;
  }
  LOG_INFO("bytes after header = %u", Length(rest));
  while (rest.size() >= kAttributeHeadSize) {
    const auto type = LoadBigEndian<uint16_t>(rest);
    const auto length = LoadBigEndian<uint16_t>(rest, 2);
    rest = rest.subspan(kAttributeHeadSize);
    if (length > rest.size()) {
      LOG_INFO("claims attribute is larger than size of message attribute type = %d", type);
      return false;
    }
    if (!ParseAttribute(type, rest.first(length), message)) return false;
    rest = rest.subspan(length);
  }
  return rest.empty();
}

Bytes stunEncodeMessage(const Message& message, std::string_view password) {
  Bytes body;
  const AttributeInfo* integrity = nullptr;
  for (const AttributeInfo& info : kAttributes) {
    const auto found = message.attributes.find(info.type);
    if (info.type == Attribute::MessageIntegrity) {
      integrity = &info;
    } else if (found != message.attributes.end() && info.type != Attribute::XorOnly) {
      AppendAttribute(body, info, found->second);
    }
  }
  if (!password.empty()) AppendAttribute(body, *integrity, AsBytes("hmac-not-implemented"));

  Bytes out;
  AppendBigEndian(out, static_cast<uint16_t>(message.type));
  AppendBigEndian(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), message.id.begin(), message.id.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Message BuildBindingRequest(std::string_view username, bool changePort, bool changeIp, uint8_t testId) {
  Message message{.type = MessageType::BindingRequest};
  std::ranges::generate(message.id, [] { return static_cast<uint8_t>(publiclib::RandomWord()); });
  if (testId != 0) message.id[0] = testId;
  AppendBigEndian(message.attributes[Attribute::ChangeRequest],
                  (changePort ? kChangePort : 0) | (changeIp ? kChangeIp : 0));
  if (!username.empty()) message.attributes[Attribute::Username] = ToBytes(AsBytes(username));
  return message;
}

std::string AddressToText(Endpoint address) { return Format("%s:%u", IpToString(address.ip).c_str(), address.port); }

}  // namespace zrp2p::stun
