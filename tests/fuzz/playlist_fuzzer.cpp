// Any playlist can be listed, filled and played, and the player's playlist parses to the same number of segments.

#include <cstdlib>

#include "config/global_info.h"
#include "store/cache/cache_factory.h"

namespace {

using namespace zrp2p;

void Exercise(CacheManager& cache) {
  constexpr int32_t kMaxFilledSize = 8 * kPieceSize;
  const Bytes data(kMaxFilledSize, 0x47);
  Bytes buffer(kMaxFilledSize);
  for (const TsInfo& segment : cache.GetUnfinishedTs(4)) {
    if (segment.fileSize > kMaxFilledSize) continue;
    for (int32_t offset = 0; offset < segment.fileSize; offset += kPieceSize) {
      cache.WriteData(segment.sequenceId, offset, ByteSpan(data).first(std::min(kPieceSize, segment.fileSize - offset)),
                      true);
    }
    cache.WriteData(segment.sequenceId, 0, ByteSpan(data).first(segment.fileSize), false);
    if (cache.ReadTsData(std::to_string(segment.sequenceId), 0, buffer) != segment.fileSize) std::abort();
  }
  cache.UpdateCodeRate();
  cache.GetTsBitmap(0, 4);
  cache.GetBufferTime();
  cache.ReleaseMemory(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  M3u8Context playlist;
  if (!M3U8::ParseM3u8(AsText({data, size}), playlist)) return 0;
  GlobalInfo::PlatformId.Set(1);  // keeps the segments in memory
  std::string text(1000 + 8 * size, '\0');

  const auto live = CacheFactory::GetInstance().CreateCacheManager(ZRP2P_TASK_LIVE, "key", false);
  live->UpdateTsList(playlist);
  live->GetM3U8(text);
  Exercise(*live);
  // Once the player has what is held, the playlist goes on after a gap in it, and then holds nothing new.
  live->UpdateTsList(playlist);
  if (live->UpdateTsList(playlist) != 0) std::abort();

  const auto vod = CacheFactory::GetInstance().CreateCacheManager(ZRP2P_TASK_VOD, "key", false);
  if (vod->UpdateTsList(playlist) == 0) return 0;
  Exercise(*vod);
  vod->GetM3U8PartTs(INT32_MAX, INT32_MAX, text);
  M3u8Context local;
  M3U8::ParseM3u8(std::string_view(text).substr(0, vod->GetM3U8(text)), local);
  if (local.lsExtInf.size() != playlist.lsExtInf.size()) std::abort();
  return 0;
}
