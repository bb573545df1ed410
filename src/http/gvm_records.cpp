#include "http/gvm_records.h"

#include <algorithm>

#include "base/log.h"
#include "platform/system.h"
#include "wire/zel_stream.h"

namespace zrp2p {
namespace {

int32_t Count(const auto& list) { return static_cast<int32_t>(list.size()); }

bool IsHash(const std::string& hash) { return hash.size() >= std::tuple_size_v<platform::Md5Digest>; }

bool CheckSegment(const GvmTsInfo& segment, int32_t tsSize) {
  if (segment.blockCount != Count(segment.blockMd5s) || segment.blockMd5s.empty()) {
    LOG_ERROR("GVM check error piece_count:%d, hash_list:%d", segment.blockCount, Count(segment.blockMd5s));
    return false;
  }
  const int64_t sum = int64_t{segment.blockCount - 1} * segment.blockSize + segment.lastBlockSize;
  if (sum != tsSize) {
    LOG_ERROR("GVM check error fileSize:%" PRId64 ", nFileSize:%d", sum, tsSize);
    return false;
  }
  // The block size of a segment of one block is not used.
  const bool sizesArePositive = segment.lastBlockSize > 0 && (segment.blockSize > 0 || segment.blockCount == 1);
  if (segment.index < 1 || !sizesArePositive || !IsHash(segment.md5) ||
      !std::ranges::all_of(segment.blockMd5s, IsHash)) {
    LOG_ERROR("GVM check error, malformed record of ts %d", segment.index);
    return false;
  }
  return true;
}

}  // namespace

std::optional<GvmRsp> DecodeGvmRsp(ByteSpan bytes) { return kor::Decode<GvmRsp>(bytes); }

bool CheckGvmRsp(const GvmRsp& answer) {
  if (answer.fileList.size() != answer.numList.size() ||
      std::ranges::any_of(answer.numList, [](int32_t count) { return count < 0; })) {
    LOG_ERROR("GVM check error fileCount:%d, num_list:%d", Count(answer.fileList), Count(answer.numList));
    return false;
  }
  const GvmFileInfo& file = answer.file;
  if (file.tsInfos.size() != file.tsSizes.size()) {
    LOG_ERROR("GVM check error tsCount:%d, tsSize:%d", Count(file.tsInfos), Count(file.tsSizes));
    return false;
  }
  return std::ranges::equal(file.tsInfos, file.tsSizes, CheckSegment);
}

std::string ResIDToP2PKey(std::string_view resourceName) {
  return "hls." + std::string(resourceName.substr(0, resourceName.find(".hls")));
}

}  // namespace zrp2p
