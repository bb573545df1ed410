// A download state that is accepted has a bit for every block, and is complete once all of them are set.

#include <cstdlib>

#include "store/vfs/info_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (auto state = VFS::CInfoFile::Decode({data, size})) {
    for (uint32_t block = 0; block < state->Layout().blockCount; ++block) state->cinfo_file_set(block, true);
    if (!VFS::CInfoFile::Decode(state->Encode()).value().cinfo_file_all_test()) std::abort();
  }
  return 0;
}
