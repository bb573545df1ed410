/*
 * Checks which playlists may extend a live cache, how data from peers is verified, when segments
 * are dropped and what the player is shown. A test feeds playlists through UpdateTsList, fills the
 * listed segments by HTTP or from peers, and moves the read position by playing or by setting it.
 * That position ties the parts together: the player's window starts there, and a gap in the stream
 * is crossed once everything held has been read. Tests that depend on age create their TestClock
 * before the first playlist arrives.
 */
#include "cache_fixture.h"

#include <sstream>
#include <vector>

#include "config/global_config.h"
#include "config/shared_state.h"

namespace zrp2p {
namespace {

using test::Parse;
using test::Playlist;

class LiveCache : public testing::Test {
 protected:
  // Three pieces, of 1024, 1024 and 952 bytes.
  const Bytes m_data = test::RandomBytes(3000, 1);
  const CacheFactory::Reference m_cache = test::NewCache(ZRP2P_TASK_LIVE);
};

// This is the usual check string for CRC variants; the one that starts from 0xffff gives 0x29b1
// instead.
TEST(Crc16, IsXmodem) { EXPECT_EQ(Crc16(AsBytes("123456789")), 0x31c3); }

// An offline download joins the on-demand cache of the same key, while a second live task with
// that key gets a cache of its own. The hot spot task names a key that has no cache here and gets
// none.
TEST_F(LiveCache, IsNeverShared) {
  const auto vod = test::NewCache(ZRP2P_TASK_VOD);
  EXPECT_NE(vod, m_cache);
  EXPECT_NE(test::NewCache(ZRP2P_TASK_LIVE), m_cache);
  EXPECT_EQ(test::NewCache(ZRP2P_TASK_OFFLINE_DOWNLOAD), vod);
  EXPECT_EQ(test::NewCache(ZRP2P_TASK_HOT_SPOT, "other.hls"), nullptr);
}

TEST_F(LiveCache, ChecksPeerDataByWhateverCodesThePlaylistHas) {
  // One code covers the whole segment, the others its blocks: 2048 bytes are pieces 0 and 1, and
  // 952 bytes are piece 2.
  const std::string whole = Format("#EXT-SC:SZ=3000&CK=%x\n", Crc16(m_data));
  const std::string blocks = Format("#EXT-BC:SZ=2048&CK=%x\n#EXT-BC:SZ=952&CK=%x\n",
                                    Crc16(ByteSpan(m_data).first(2048)), Crc16(test::Piece(m_data, 2)));
  // Checked means that the forged data does not complete the segment and the true data from peers
  // then does. Unchecked means that the forged data is accepted and stays. Refused means that the
  // forged data does not complete it either, and that all 3000 bytes are still taken by HTTP.
  enum Outcome { Checked, Unchecked, Refused };
  const std::pair<std::string, Outcome> cases[] = {
      {whole + blocks, Checked},
      {whole, Checked},
      {blocks, Checked},
      {"#EXT-SC:SZ=3000\n" + blocks, Checked},
      {whole + "#EXT-BC:SZ=2048\n#EXT-BC:SZ=952\n", Checked},
      {whole + "#EXT-BC:SZ=2048&CK=1\n#EXT-BC:SZ=99999&CK=2\n", Checked},
      {"", Unchecked},
      {"#EXT-SC:SZ=3000\n", Unchecked},
      {"#EXT-SC:SZ=-5\n", Unchecked},
      {"#EXT-SC:SZ=3000\n#EXT-BC:SZ=7&CK=1\n", Refused},
      {"#EXT-SC:SZ=2999&CK=1\n", Refused},  // the CDN says otherwise
      {"#EXT-SC:SZ=2147483647&CK=1\n", Refused},
  };
  Bytes forged = m_data;
  // One bit of the last byte differs, so pieces 0 and 1 are genuine and a check that left out the
  // short last piece would miss the forgery.
  forged[2999] ^= 1;
  for (const auto& [tags, outcome] : cases) {
    SCOPED_TRACE(tags);
    // All cases use the same cache, and segment 5 could not be appended a second time without
    // this.
    m_cache->ClearTsCache();
    ASSERT_EQ(m_cache->UpdateTsList(Playlist(5, 1, tags)), 1);
    m_cache->SetTsFileSize(5, 3000);
    for (const int32_t piece : {0, 1, 2}) test::WriteFromPeer(*m_cache, 5, forged, piece);
    EXPECT_EQ(m_cache->IsTsComplete(5), outcome == Unchecked);
    // Where nothing could be checked, the forged pieces are held already and these writes do not
    // replace them.
    for (const int32_t piece : {0, 1, 2}) test::WriteFromPeer(*m_cache, 5, m_data, piece);
    if (outcome == Refused) {
      EXPECT_EQ(test::Download(*m_cache, 5, m_data), 3000);
    }
    EXPECT_EQ(test::Play(*m_cache, 5), outcome == Unchecked ? forged : m_data);
  }
}

TEST_F(LiveCache, AppendsOnlyWhatContinuesTheStream) {
  ASSERT_EQ(m_cache->UpdateTsList(Playlist(10, 3)), 3);
  // The list has 11 to 14, of which 11 and 12 are known, so two are new.
  EXPECT_EQ(m_cache->UpdateTsList(Playlist(11, 4)), 2);
  // Segment 15 is missing in between. A gap adds nothing, but it does not count as a broken flow.
  EXPECT_EQ(m_cache->UpdateTsList(Playlist(16, 3)), 0);
  EXPECT_FALSE(m_cache->IsFlowBroken());
  // The lists that start at 15 would continue the stream, so it is their range or their
  // discontinuity that gets them refused. In the other two an id reaches the largest int32_t,
  // after which the next one would overflow.
  for (const M3u8Context& refused :
       {Playlist(15, 2, "#EXT-ZVHLS-SEGMENT_RANGE:0-150\n"), Playlist(15, 2, "#EXT-ZVHLS-SEGMENT_RANGE:9-8\n"),
        Playlist(15, 1, "#EXT-SID:2147483647\n"), Playlist(15, 1, "#EXTINF:1,\na\n#EXT-X-DISCONTINUITY\n"),
        Playlist(INT32_MAX, 2)}) {
    EXPECT_EQ(m_cache->UpdateTsList(refused), 0) << refused.text;
    EXPECT_TRUE(m_cache->IsFlowBroken()) << refused.text;
    // A playlist of known segments clears the flag, so that each case starts from an unbroken
    // flow.
    m_cache->UpdateTsList(Playlist(11, 4));
    EXPECT_FALSE(m_cache->IsFlowBroken());
  }
  // The id from the tag continues after 14, which also shows that the refused playlists added
  // nothing.
  EXPECT_EQ(m_cache->UpdateTsList(Parse("#EXT-SID:15\n#EXTINF:1,\na\n")), 1);

  m_cache->ClearTsCache();
  // Without a media sequence the ids start at 0, and the cleared cache accepts them although it
  // held 10 to 14 before.
  EXPECT_EQ(m_cache->UpdateTsList(Parse("#EXTINF:1,\na\n#EXTINF:1,\nb\n")), 2);
  EXPECT_EQ(m_cache->GetFirstSequenceID(), 0);
}

TEST_F(LiveCache, GoesOnAfterAGapOnceThePlayerHasWhatIsHeld) {
  ASSERT_EQ(m_cache->UpdateTsList(Playlist(10, 3)), 3);
  for (const int32_t id : {10, 11, 12}) test::Download(*m_cache, id, m_data);
  const M3u8Context last = Playlist(15, 3, "#EXT-X-ENDLIST\n");
  // After each of these two reads segment 12 is still unread, so the playlist that starts at 15
  // has to wait.
  for (const int32_t id : {10, 11}) {
    test::Play(*m_cache, id);
    EXPECT_EQ(m_cache->UpdateTsList(last), 0);
  }
  // The end comes after the segments that the last playlist lists, not after those that are held.
  EXPECT_TRUE(test::PlayerPlaylist(*m_cache).ends_with("12.ts\r\n"));

  test::Play(*m_cache, 12);
  // The same playlist is now taken and replaces the old segments instead of joining them, so the
  // list starts at 15.
  EXPECT_EQ(m_cache->UpdateTsList(last), 3);
  EXPECT_EQ(m_cache->GetFirstSequenceID(), 15);
  EXPECT_TRUE(test::PlayerPlaylist(*m_cache).ends_with("17.ts\r\n#EXT-X-ENDLIST\r\n"));
  // Names from the gap were never listed, and asking for their size gives a negative code rather
  // than 0.
  for (const char* skipped : {"13.ts", "14.ts"}) EXPECT_LT(m_cache->GetTsSizeByName(skipped), 0) << skipped;
  const TsBitmapList bitmaps = m_cache->GetTsBitmap(0, 0);
  ASSERT_EQ(bitmaps.size(), 3u);
  EXPECT_EQ(bitmaps.front().sequenceId, 15);
}

TEST_F(LiveCache, EndsAfterTheLastSegmentThatItCanHold) {
  ASSERT_EQ(m_cache->UpdateTsList(Playlist(10, 2)), 2);
  // A stream that starts again with lower numbers waits until the old segments are gone, and does not end them.
  EXPECT_EQ(m_cache->UpdateTsList(Playlist(0, 2, "#EXT-X-ENDLIST\n")), 0);
  EXPECT_TRUE(test::PlayerPlaylist(*m_cache).ends_with("11.ts\r\n"));
  // Nothing can follow a last playlist that is refused.
  EXPECT_EQ(m_cache->UpdateTsList(Playlist(11, 3, "#EXTINF:10,\na\n#EXT-X-DISCONTINUITY\n#EXT-X-ENDLIST\n")), 0);
  // Segments 12 to 14 were not added, so the end tag follows 11, the last one held.
  EXPECT_TRUE(test::PlayerPlaylist(*m_cache).ends_with("11.ts\r\n#EXT-X-ENDLIST\r\n"));
}

TEST_F(LiveCache, ShowsThePlayerAWindowFromItsPosition) {
  EXPECT_EQ(test::PlayerPlaylist(*m_cache), "");
  m_cache->UpdateTsList(Playlist(10, 7, "#EXT-X-ENDLIST\n"));
  // The window starts at the read position and holds three segments: 12, 13 and 15. The end tag is
  // left out, since 16 is still to come.
  m_cache->SetReadSequenceID(12, false);
  // An emptied segment is left out of the window, and a discontinuity before 15 marks the hole.
  m_cache->SetTsEmpty(14);
  const std::string text =
      "#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-ALLOW-CACHE:NO\r\n#EXT-X-MEDIA-SEQUENCE:12\r\n#EXT-X-TARGETDURATION:10\r\n"
      "#EXTINF:10.0,\r\n12.ts\r\n#EXTINF:10.0,\r\n13.ts\r\n#EXT-X-DISCONTINUITY\r\n#EXTINF:10.0,\r\n15.ts\r\n";
  EXPECT_EQ(test::PlayerPlaylist(*m_cache), text);
  // The buffer has to be larger than the text; one of equal length is refused.
  std::string exact(text.size(), '?');
  EXPECT_EQ(m_cache->GetM3U8(exact), CacheManager::kBufferTooSmall);
  // From 15 the window reaches 16, the last segment, and so the end tag appears.
  m_cache->SetReadSequenceID(15, false);
  EXPECT_TRUE(test::PlayerPlaylist(*m_cache).ends_with("16.ts\r\n#EXT-X-ENDLIST\r\n"));
}

TEST_F(LiveCache, DropsOldSegmentsAndFollowsAStreamThatStartsAgain) {
  test::TestClock clock;
  m_cache->UpdateTsList(Playlist(10, 4, "#EXT-ZVHLS-SEGMENT_RANGE:12-13\n"));
  for (const int32_t id : {12, 13}) test::Download(*m_cache, id, m_data);
  // Makes a single release pass and tells which segment is then the first, or -1 for an empty
  // list.
  const auto firstAfterRelease = [&] {
    m_cache->ReleaseMemory(false);
    return m_cache->GetFirstSequenceID();
  };
  clock.Advance(30000);
  EXPECT_EQ(firstAfterRelease(), 10);
  EXPECT_TRUE(m_cache->GetExpiredUnfinishedTs(9).empty());
  clock.Advance(30001);
  // Segments 10 and 11 have no data after 60001 ms, while 12 and 13 are complete and so do not
  // count.
  EXPECT_EQ(m_cache->GetExpiredUnfinishedTs(9).size(), 2u);
  // Each pass drops one expired segment, first 10 and then 11. The third pass stops at 12, which
  // is downloaded but unread.
  for (const int32_t first : {11, 12, 12}) EXPECT_EQ(firstAfterRelease(), first);

  // The stream starts again at 0 while 12 and 13 are held. Once both are read, a single pass drops
  // them and the memory total returns to zero.
  m_cache->UpdateTsList(Playlist(0, 2, "#EXT-ZVHLS-SEGMENT_RANGE:13-1\n"));
  for (const int32_t id : {12, 13}) test::Play(*m_cache, id);
  EXPECT_EQ(firstAfterRelease(), -1);
  EXPECT_EQ(SharedState::MemoryTotal(), 0);
  m_cache->UpdateTsList(Playlist(0, 2));
  // The second playlist lists one segment more than the first, and after it the player is shown
  // the new stream from 0.
  m_cache->UpdateTsList(Playlist(0, 3));
  EXPECT_NE(test::PlayerPlaylist(*m_cache).find("\n0.ts"), std::string::npos);
}

// The player has read 10 to 13, and they are gone, as after a long outage of the playlist.
TEST_F(LiveCache, NeverGivesThePlayerAgainWhatItHasReadAndFollowsOnlyAStreamThatStartsAgain) {
  // Each case starts with 10 to 13 read and dropped. A list of 12 to 15 therefore shows just 14
  // and 15. The window holds three segments, so a list of 30 to 33 shows 30 to 32, and the list of
  // 0 to 3 with an end tag shows 0 to 2 without its end.
  const struct {
    const char* what;
    std::vector<M3u8Context> playlists;
    std::string shown;  // the segments of the player's playlist, and its end
  } cases[] = {
      {"an edge's copy of an older playlist", {Playlist(9, 4)}, ""},
      {"two copies, the newer at the read position", {Playlist(9, 4), Playlist(10, 4), Playlist(9, 4)}, ""},
      {"two copies, both below the read position", {Playlist(8, 4), Playlist(9, 4)}, ""},
      {"the last playlist, frozen", {Playlist(10, 4)}, ""},
      {"then the live one, after a gap", {Playlist(10, 4), Playlist(30, 4)}, "30 31 32"},
      {"a copy that lists newer segments too", {Playlist(12, 4)}, "14 15"},
      {"the last playlist of the stream", {Playlist(10, 4, "#EXT-X-ENDLIST\n")}, "end"},
      {"a stream that starts again", {Playlist(0, 4)}, ""},
      {"and moves on", {Playlist(0, 4), Playlist(1, 4)}, "1 2 3"},
      {"or ends", {Playlist(0, 4, "#EXT-X-ENDLIST\n")}, "0 1 2"},
  };
  // Lines are split at the newline, so each keeps its carriage return, and the end tag is compared
  // with it. An empty playlist returns early because substr(1) would throw on it.
  const auto shown = [&] {
    std::string text;
    std::istringstream lines(test::PlayerPlaylist(*m_cache));
    for (std::string line; std::getline(lines, line);) {
      if (line == "#EXT-X-ENDLIST\r") text += " end";
      if (!line.starts_with('#')) text += ' ' + line.substr(0, line.find('.'));
    }
    return text.empty() ? text : text.substr(1);
  };
  test::TestClock clock;
  for (const auto& [what, playlists, expected] : cases) {
    SCOPED_TRACE(what);
    // Segments 10 to 13 must count as new again, whatever the case before has read.
    m_cache->ClearTsCache();
    m_cache->UpdateTsList(Playlist(10, 4));
    for (const int32_t id : {10, 11, 12, 13}) {
      test::Download(*m_cache, id, m_data);
      test::Play(*m_cache, id);
    }
    clock.Advance(GlobalConfig::MaxTsUnreadTime() + 1);
    // One pass may drop a single segment, so there are as many passes as segments.
    for (int i = 0; i < 4; ++i) m_cache->ReleaseMemory(false);
    ASSERT_EQ(m_cache->GetTsCount(), 0);

    for (const M3u8Context& playlist : playlists) m_cache->UpdateTsList(playlist);
    EXPECT_EQ(shown(), expected);
  }
}

}  // namespace
}  // namespace zrp2p
