// The blocks of a torrent that passes the check can be walked without a second look.

#include <cstdlib>

#include "http/gvm_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto answer = zrp2p::DecodeGvmRsp({data, size});
  if (!answer || !zrp2p::CheckGvmRsp(*answer)) return 0;

  for (size_t i = 0; i < answer->file.tsInfos.size(); ++i) {
    const zrp2p::GvmTsInfo& segment = answer->file.tsInfos[i];
    int32_t left = answer->file.tsSizes.at(i);
    for (int32_t block = 0; block < segment.blockCount; ++block) {
      if (left <= 0 || segment.blockMd5s.at(block).size() < 16) std::abort();
      left -= block + 1 < segment.blockCount ? segment.blockSize : segment.lastBlockSize;
    }
    if (left != 0) std::abort();
  }
  return 0;
}
