// What the tests of the cache managers share.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "store/cache/cache_factory.h"
#include "support/support.h"

namespace test {

// A playlist that does not parse is recorded as a failure, yet the test goes on with whatever the
// parser left in the context.
inline zrp2p::M3u8Context Parse(std::string_view text) {
  zrp2p::M3u8Context context;
  EXPECT_TRUE(zrp2p::M3U8::ParseM3u8(text, context));
  return context;
}

// Segments of ten seconds.
inline zrp2p::M3u8Context Playlist(int32_t first, int32_t count, const std::string& tags = "") {
  // The tags stand before the first entry, so they apply to the list or to its first segment; an
  // #EXTINF within them adds a segment ahead of the counted ones.
  std::string text = Format("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:%d\n", first) + tags;
  for (int32_t i = 0; i < count; ++i) text += Format("#EXTINF:10,\nseg%d.ts\n", i);
  return Parse(text);
}

inline zrp2p::CacheFactory::Reference NewCache(int32_t taskType, const std::string& key = "video.hls") {
  return zrp2p::CacheFactory::GetInstance().CreateCacheManager(taskType, key, true);
}

// The size has to come first, as a write to a segment of unknown size takes nothing.
inline int32_t Download(zrp2p::CacheManager& cache, int32_t sequenceId, ByteSpan data) {
  cache.SetTsFileSize(sequenceId, std::ssize(data));
  return cache.WriteData(sequenceId, 0, data, false);
}

// The last piece is what remains: of 3000 bytes, piece 2 has 952. The piece must not start past
// the end of the data.
inline ByteSpan Piece(ByteSpan data, size_t piece) {
  const ByteSpan rest = data.subspan(piece * zrp2p::kPieceSize);
  return rest.first(std::min<size_t>(rest.size(), zrp2p::kPieceSize));
}

inline int32_t WriteFromPeer(zrp2p::CacheManager& cache, int32_t sequenceId, ByteSpan data, int32_t piece) {
  return cache.WriteData(sequenceId, piece * zrp2p::kPieceSize, Piece(data, piece), true);
}

// What the player gets of a segment.
inline Bytes Play(zrp2p::CacheManager& cache, int32_t sequenceId) {
  // Error codes are negative and become an empty answer.
  Bytes data(1 << 18);
  data.resize(std::max(cache.ReadTsData(Format("%d.ts", sequenceId), 0, data), 0));
  return data;
}

// What a peer gets of a piece.
inline Bytes Upload(zrp2p::CacheManager& cache, int32_t sequenceId, int32_t piece) {
  // Room for two pieces, so that an answer longer than one would show.
  Bytes data(2 * zrp2p::kPieceSize);
  uint32_t checkCode = 0;
  data.resize(cache.ReadPieceData(piece, sequenceId, data, checkCode));
  return data;
}

inline std::string PlayerPlaylist(const zrp2p::CacheManager& cache) {
  std::string text(4096, '?');
  text.resize(std::max(cache.GetM3U8(text), 0));
  return text;
}

}  // namespace test
