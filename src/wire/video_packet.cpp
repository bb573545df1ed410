/*
 * Builds and takes apart frames made of a start marker, a big-endian length, a version byte,
 * padding up to 16 bytes, the encoded body and an end marker. Both directions share m_frame:
 * encode fills it from body, while setRawData fills it for decode, which replaces body.
 */
#include "wire/video_packet.h"

#include "wire/zel_stream.h"

namespace {

constexpr uint8_t kStartMarker = '&';
constexpr uint8_t kEndMarker = '(';
constexpr uint8_t kFrameVersion = 1;
constexpr size_t kLengthOffset = 1;
constexpr size_t kHeaderSize = 16;

}  // namespace

size_t CVideoPacket::WholeFrameLength(ByteSpan stream) {
  if (stream.size() < kLengthOffset + sizeof(uint32_t)) return 0;
  // The length covers the whole frame, markers included. With 40 bytes there, a claim of 30
  // returns 30 and a claim of 50 returns 0.
  const auto length = LoadBigEndian<uint32_t>(stream, kLengthOffset);
  return length <= stream.size() ? length : 0;
}

Bytes CVideoPacket::MakeFrame(PacketCommand command, ByteSpan message, int64_t clientId) {
  CVideoPacket packet;
  packet.body.head.clientId = clientId;
  packet.body.head.command = command;
  packet.setPayload(message);
  packet.encode();
  return std::move(packet.m_frame);
}

void CVideoPacket::setPayload(ByteSpan message) {
  body.payload = message.size() <= kMaxFrameSize ? AsText(message) : "";
}

CVideoPacket::Result CVideoPacket::encode() {
  // MakeFrame ignores the result and relies on a failed encode leaving this empty.
  m_frame.clear();
  Bytes encoded;
  try {
    encoded = kor::Encode(body);
  } catch (const kor::ZelException&) {
    return kBadBody;
  }
  const size_t length = kMinFrameSize + encoded.size();
  if (length > kMaxFrameSize) return kBadSize;

  m_frame.reserve(length);
  m_frame.push_back(kStartMarker);
  AppendBigEndian(m_frame, static_cast<uint32_t>(length));
  m_frame.push_back(kFrameVersion);
  // Six bytes are written so far; this adds ten zero bytes.
  m_frame.resize(kHeaderSize);
  m_frame.insert(m_frame.end(), encoded.begin(), encoded.end());
  m_frame.push_back(kEndMarker);
  return kOk;
}

CVideoPacket::Result CVideoPacket::setRawData(ByteSpan bytes) {
  m_frame.clear();
  if (bytes.size() > kMaxFrameSize) return kBadSize;
  m_frame = ToBytes(bytes);
  return kOk;
}

CVideoPacket::Result CVideoPacket::decode() {
  if (m_frame.size() < kMinFrameSize) return kBadSize;
  if (WholeFrameLength(m_frame) != m_frame.size()) return kLengthMismatch;
  // Leaves out the header and the end marker: a 20-byte frame has a 3-byte body.
  auto decoded = kor::Decode<CVideoPacketBody>(frame().subspan(kHeaderSize, m_frame.size() - kMinFrameSize));
  if (!decoded) return kBadBody;
  body = std::move(*decoded);
  // The body has been replaced by now, even if the result is kBadMarker.
  return check() ? kOk : kBadMarker;
}

bool CVideoPacket::check() const {
  return m_frame.size() >= kMinFrameSize && m_frame.front() == kStartMarker && m_frame.back() == kEndMarker;
}
