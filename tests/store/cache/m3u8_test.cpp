/*
 * Checks how playlist text becomes entries and list properties, and how the offline playlist is
 * built, saved and loaded. The parser tests compare a compact string of all entries, and run each
 * text with both kinds of line end. The tests of the offline playlist depend on
 * GlobalInfo::VideoDir, which has to be set before a path can be built or a file saved.
 */
#include "cache_fixture.h"
#include "config/global_info.h"

namespace zrp2p {
namespace {

using test::Parse;

// "id duration uri" of every entry, with a '|' for a discontinuity.
std::string Entries(std::string_view text) {
  // The %g format shortens durations: 2.000000 becomes 2, and a million becomes 1e+06.
  std::string entries;
  for (const ExtInf& entry : Parse(text).lsExtInf) {
    entries +=
        Format("%s%d %g %s;", entry.discontinuity ? "|" : "", entry.sequenceId, entry.duration, entry.uri.c_str());
  }
  return entries;
}

std::string WithCrLf(std::string_view text) {
  std::string converted;
  for (const char c : text) converted += c == '\n' ? "\r\n" : std::string(1, c);
  return converted;
}

// A nan or negative duration becomes 0, and an infinite one a million. With a known target a
// duration is cut when it rounds above it: 1.499 rounds to 1 and stays, 1.5 rounds to 2 and
// becomes 1. A start number beyond int32_t gives the id -1, and so does the entry after the
// largest id.
TEST(M3u8, FindsTheEntriesWithEitherLineEnd) {
  // An address on the line after #EXTINF wins over the title, and the title serves when no such
  // line follows. An #EXT-SID sets the id of one entry, and the next counts by position again: 0,
  // 1, 9, 3. A discontinuity before the first entry is dropped, and one between #EXT-SID and its
  // entry cancels that id, so c gets 2 and not 7.
  const std::pair<const char*, const char*> cases[] = {
      // From ffmpeg: on demand with a start number, and live with date-time tags.
      {"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:7\n#EXT-X-PLAYLIST-TYPE:VOD\n"
       "#EXTINF:2.000000,\na7.ts\n#EXTINF:1.000000,\na8.ts\n#EXT-X-ENDLIST\n",
       "7 2 a7.ts;8 1 a8.ts;"},
      {"#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-INDEPENDENT-SEGMENTS\n"
       "#EXTINF:2.000000,\n#EXT-X-PROGRAM-DATE-TIME:2026-12-26T17:11:46.652+0000\nb1.ts\n"
       "#EXTINF:1.000000,\n#EXT-X-PROGRAM-DATE-TIME:2026-12-26T17:11:48.652+0000\nb2.ts\n",
       "1 2 b1.ts;2 1 b2.ts;"},
      {"#EXTINF:1,a title\n\n# remark\n a.ts \nstray.ts\n#EXTINF:2,b.ts?x=1,2\n#EXT-SID:9\n#EXTINF:3,c.ts\n#EXTINF:4",
       "0 1 a.ts;1 2 b.ts?x=1,2;9 3 c.ts;3 4 ;"},
      {"#EXT-X-DISCONTINUITY\n#EXTINF:1,\na\n#EXT-X-DISCONTINUITY-SEQUENCE:3\n#EXTINF:1,\nb\n#EXT-SID:7\n"
       "#EXT-X-DISCONTINUITY\n#EXTINF:1,\nc\n#EXTINF:2,\n#EXT-X-DISCONTINUITY\nd\n",
       "0 1 a;1 1 b;|2 1 c;|3 2 d;"},
      {"#EXTINF:nan,\na\n#EXTINF:-1,\nb\n#EXTINF:inf,\nc\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.5,\nd\n",
       "0 0 a;1 0 b;2 1e+06 c;3 10 d;"},
      // From ffmpeg, with key frames 1.2 s apart: each duration rounds to the target.
      {"#EXT-X-TARGETDURATION:1\n#EXTINF:1.200000,\na\n#EXTINF:1.499,\nb\n#EXTINF:1.5,\nc\n",
       "0 1.2 a;1 1.499 b;2 1 c;"},
      {"#EXT-X-MEDIA-SEQUENCE:2147483647\n#EXTINF:1,\na\n#EXTINF:1,\nb\n", "2147483647 1 a;-1 1 b;"},
      {"#EXT-X-MEDIA-SEQUENCE:20261226171146\n#EXTINF:1,\na\n", "-1 1 a;"},
  };
  for (const auto& [text, entries] : cases) {
    EXPECT_EQ(Entries(text), entries);
    EXPECT_EQ(Entries(WithCrLf(text)), entries);
  }
}

TEST(M3u8, ReadsTheTagsOfTheListAndOfTheServer) {
  // Size and block tags belong to the entry that follows them, so b has none, while the BN value
  // reaches b as well. Codes are hexadecimal, with or without a prefix. The last block separates
  // its fields by a comma instead of an ampersand, so its size is read and its code stays 0.
  const M3u8Context list = Parse(WithCrLf(
      "#EXT-X-VERSION:4\n#EXT-X-ALLOW-CACHE:YES\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-ZVHLS-SEGMENT_RANGE:5-20\n"
      "#EXT-ZVHLS-BN:2\n#EXT-SC:SZ=1880&CK=1a2b\n#EXT-BC:SZ=1024&CK= 0XFF\n#EXT-BC:SZ=856,CK=1\n#EXTINF:1,\na\n"
      "#EXTINF:1,\nb\n#EXT-X-ENDLIST\n"));
  EXPECT_EQ(std::tie(list.version, list.rangeStart, list.rangeEnd, list.lastSequence), std::tuple(4, 5, 20, 1));
  EXPECT_TRUE(list.allowCache && list.ended && list.playlistType == PlaylistType::Vod);
  const ExtInf& a = list.lsExtInf.at(0);
  const ExtInf& b = list.lsExtInf.at(1);
  EXPECT_EQ(std::tie(a.size, a.checkCode, a.blocks.at(0).checkCode, a.blocks.at(1).size, a.blocks.at(1).checkCode),
            std::tuple(1880, 0x1a2bu, 0xffu, 856, 0u));
  EXPECT_EQ(std::tuple(b.size, b.blocks.size(), b.blockNumber), std::tuple(0, 0u, 2));
}

TEST(M3u8, SplitsWhatFollowsATag) {
  using Parts = std::vector<std::string_view>;
  // An empty part in the middle counts, but a single comma at the end does not open another part.
  EXPECT_EQ(M3U8::TagSplit("#A:", "#A:1,,2,"), (Parts{"1", "", "2"}));
  EXPECT_EQ(M3U8::TagSplit("#A:", "#A:"), Parts{""});
  EXPECT_EQ(M3U8::TagSplit("#A:", "#A"), std::nullopt);
}

TEST(M3u8, OfflinePlaylistPointsAtTheClips) {
  GlobalInfo::VideoDir.Set("root");
  // With 31 segments the last one, number 30, falls into the second directory, as each covers
  // thirty. The leading blank line is dropped, and an end tag is added that the source lacks.
  const std::string text = M3U8::BuildOfflineM3u8("\n" + test::Playlist(0, 31).text, "k.hls").value();
  EXPECT_TRUE(text.starts_with("#EXTM3U\n#EXT-X-TARGETDURATION:10\n")) << text;
  EXPECT_TRUE(
      text.ends_with("root/k.hls/k.hls_0_29/29.ts\n#EXTINF:10.000,\nroot/k.hls/k.hls_30_59/30.ts\n#EXT-X-ENDLIST\n"));
}

TEST(M3u8, FailedSaveKeepsTheEarlierFileAndABadKeyTouchesNone) {
  const test::TempDir dir;
  // This has to run before the directory is set.
  EXPECT_FALSE(M3U8::SaveM3u8("k.hls", "no video directory"));
  GlobalInfo::VideoDir.Set(dir.Path("hls"));
  ASSERT_TRUE(M3U8::SaveM3u8("k.hls", "first"));
  {
    const test::FileFault fullDisk(test::FileFault::Operation::Write, ".m3u8", ENOSPC);
    EXPECT_FALSE(M3U8::SaveM3u8("k.hls", "second"));
  }
  EXPECT_EQ(M3U8::LoadM3u8("k.hls"), "first");

  // The file lies one level above the video directory, where the key ".." leads, so a load that
  // followed the key would find this text.
  test::WriteText(dir.Path(".m3u8"), "outside");
  EXPECT_FALSE(M3U8::SaveM3u8("..", "escaped"));
  EXPECT_EQ(M3U8::LoadM3u8(".."), std::nullopt);
  EXPECT_EQ(M3U8::GetOfflineM3u8Path(".."), "");
}

}  // namespace
}  // namespace zrp2p
