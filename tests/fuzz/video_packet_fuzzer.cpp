// A frame that is accepted keeps its payload when it is sent on.

#include <cstdlib>

#include "wire/video_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CVideoPacket packet;
  if (CVideoPacket::WholeFrameLength({data, size}) > size) std::abort();
  if (packet.setRawData({data, size}) != CVideoPacket::kOk || packet.decode() != CVideoPacket::kOk) return 0;

  const std::string payload = packet.body.payload;
  if (packet.encode() != CVideoPacket::kOk) return 0;
  if (packet.decode() != CVideoPacket::kOk || packet.body.payload != payload) std::abort();
  return 0;
}
