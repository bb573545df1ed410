// A property file that is accepted has sizes that can be added up, and is written back in a form that reads the same.

#include <cstdlib>

#include "store/vfs/property_file.h"
#include "wire/zel_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto property = VFS::DecodeProperty({data, size})) {
    for (const VFS::ClipRecord& clip : property->clips) {
      if (clip.fileSize < 0 || clip.fileSize > VFS::kMaxClipSize) std::abort();
    }
    const Bytes encoded = kor::Encode(*property);
    if (kor::Encode(VFS::DecodeProperty(encoded).value()) != encoded) std::abort();
  }
  return 0;
}
