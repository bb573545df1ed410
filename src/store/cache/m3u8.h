// Playlists: the model, the parser, the writers, and the two playlist files of a stored resource.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrp2p {

// One segment of a playlist.
struct ExtInf {
  struct Block {
    int32_t size = 0;
    uint32_t checkCode = 0;
  };

  std::string uri;
  std::string url;          // absolute; the parser leaves it empty
  int32_t sequenceId = -1;  // stays -1 when the number exceeds 32 bits
  float duration = 0;       // seconds, finite and not negative
  int32_t size = 0;
  int32_t blockNumber = 0;
  uint32_t checkCode = 0;
  std::vector<Block> blocks;
  bool discontinuity = false;
};

enum class PlaylistType { Other = 0, Event = 1, Vod = 2 };

struct M3u8Context {
  std::string text;
  int32_t version = 3;
  int32_t targetDuration = 0;
  int32_t mediaSequence = -1;  // without the tag the segments are numbered from 0
  int32_t lastSequence = -1;
  int32_t rangeStart = -1;
  int32_t rangeEnd = -1;
  PlaylistType playlistType = PlaylistType::Other;
  std::vector<ExtInf> lsExtInf;
  bool allowCache = false;
  bool ended = false;
  bool hasDiscontinuity = false;  // after the first segment
};

// Safe on any thread. A file operation fails for a key that the disk store refuses, and without a video directory.
struct M3U8 {
  // Fills a fresh context from any text; false only for an empty one.
  static bool ParseM3u8(std::string_view text, M3u8Context& context);
  // Takes the first line off the text, and gives it without its line feed.
  static std::string_view ReadLine(std::string_view& text);
  // What follows the tag, cut at every comma: at least one part, and no empty one for a closing comma. Nothing when the
  // line does not begin with the tag.
  static std::optional<std::vector<std::string_view>> TagSplit(std::string_view tag, std::string_view line);
  // From "#EXTM3U" up to the line of the first "#EXTINF"; empty without the latter.
  static std::string GetM3u8Header(std::string_view text);

  // The playlist of a live window.
  static std::string BuildM3u8(const M3u8Context& context);
  // Points every segment of a saved playlist at its file in the disk store.
  static std::optional<std::string> BuildOfflineM3u8(std::string_view savedText, const std::string& key);
  // With a decimal point whatever the host's locale.
  static std::string FormatDuration(float seconds, int decimals);

  static std::optional<std::string> LoadM3u8(const std::string& key);
  // A failed save leaves the earlier file, and its reason in errno.
  static bool SaveM3u8(const std::string& key, std::string_view text);
  static bool SaveOfflineM3u8(const std::string& key, std::string_view text);
  // Empty when the key can have no file.
  static std::string GetM3u8Path(const std::string& key);
  static std::string GetOfflineM3u8Path(const std::string& key);
};

}  // namespace zrp2p
