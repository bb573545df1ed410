#pragma once

#include "store/cache/cache_manager.h"

namespace zrp2p {

// The sliding window of a live stream. It grows at its tail with every playlist that continues the stream, shrinks at
// its head, and never touches the disk.
class LiveCacheManager final : public CacheManager {
 public:
  explicit LiveCacheManager(std::string key) : CacheManager(std::move(key)) {}

  int32_t UpdateTsList(const M3u8Context& playlist) override;
  // A few segments from the read position on, without a terminating zero.
  int32_t GetM3U8(std::span<char> buffer) const override;
  // Always the first MaxTsCount segments.
  TsBitmapList GetTsBitmap(int32_t firstIndex, int32_t count) const override;
  void UpdateCodeRate() override;
  void ReleaseMemory(bool force) override;

 private:
  M3u8Context GetWindow() const;
  // The player has every segment that is held, or passed it by.
  bool IsAllRead() const;
  void DropAll();

  int32_t m_nRangeStart = -1;  // of the segments that the server still offers
  int32_t m_nTargetDuration = 0;
  // The last segment of the previous playlist that listed only what the player had read, while nothing was held.
  int32_t m_nBehindLast = -1;
};

}  // namespace zrp2p
