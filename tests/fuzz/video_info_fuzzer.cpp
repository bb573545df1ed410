// Any text can be read as a video-information document, and only one that reports success yields URLs.

#include <cstdlib>

#include "base/bytes.h"
#include "engine/video_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrp2p::CVideoInfo info;
  if (info.Parse(AsText({data, size})) && !info.GenerateUrl().empty() && !info.IsOk()) std::abort();
  return 0;
}
