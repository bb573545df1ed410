// Pieces, blocks and their checks, in the first segment of an on-demand video.

#include <atomic>
#include <thread>

#include "cache_fixture.h"
#include "config/global_info.h"
#include "config/shared_state.h"
#include "platform/system.h"

namespace zrp2p {
namespace {

using test::Piece;
using test::Play;
using test::Upload;

// The checksum of the whole is taken before the loop cuts the data down block by block. The sizes
// must not add up to more than the data; with no sizes the torrent has no blocks, and a test can
// add its own.
TorrentInfo TorrentOf(ByteSpan data, const std::vector<int32_t>& blockSizes) {
  TorrentInfo torrent{"file", 0, static_cast<int32_t>(data.size()), platform::Md5(data)};
  for (const int32_t size : blockSizes) {
    torrent.blocks.push_back({platform::Md5(data.first(size)), size});
    data = data.subspan(size);
  }
  return torrent;
}

// Segment 0 has 6500 bytes: six pieces of 1024 and a last one of 356. Tests write genuine or
// forged bytes as a peer or as HTTP, then read the states of the pieces and the blocks offered to
// peers.
class Segment : public testing::Test {
 protected:
  Segment() {
    GlobalInfo::PlatformId.Set(1);  // where complete segments stay in memory
    m_cache->UpdateTsList(test::Playlist(0, 2));
  }

  int32_t SetTorrent(const TorrentInfo& torrent) { return m_cache->SetTorrent({&torrent, 1}); }
  // Pieces 0-1, 2-3 and 4-6.
  void UseTorrent() { ASSERT_EQ(SetTorrent(TorrentOf(m_data, {2048, 2048, 2404})), kCacheOk); }
  int32_t FromPeer(int32_t piece) { return test::WriteFromPeer(*m_cache, 0, m_data, piece); }
  // Takes the same path as FromPeer, but with bytes that match no checksum of the torrent.
  int32_t Forged(int32_t piece) { return test::WriteFromPeer(*m_cache, 0, m_other, piece); }
  int32_t FromHttp(size_t offset, size_t length) {
    return m_cache->WriteData(0, offset, ByteSpan(m_data).subspan(offset, length), false);
  }
  // One byte for each piece: 00 empty, 01 requested by HTTP, 02 requested from a peer, 04 received
  // by HTTP, 08 received from a peer, 40 in a block that failed its check.
  Bytes States() const { return m_cache->GetDebugInfo().at(0).pieceStates; }
  // Bit n stands for block n, not for piece n.
  uint32_t Advertised() const { return m_cache->GetTsBitmap(0, 1).at(0).blocks.Words().at(0); }
  // Both ends of the range are inclusive.
  ByteRange HttpRange() const { return m_cache->GetTsInfo(0)->httpRange; }

  const Bytes m_data = test::RandomBytes(6500, 1);
  const Bytes m_other = test::RandomBytes(6500, 2);
  const CacheFactory::Reference m_cache = test::NewCache(ZRP2P_TASK_VOD);
};

TEST(Blocks, GrowWithTheFile) {
  // Two MiB fill exactly 64 blocks of 32 KiB. One byte more would need a 65th, so the block size
  // doubles and 33 blocks are enough.
  EXPECT_EQ(BlockLayout::ForSize(2 << 20), (BlockLayout{2 << 20, 32768, 64}));
  EXPECT_EQ(BlockLayout::ForSize((2 << 20) + 1), (BlockLayout{(2 << 20) + 1, 65536, 33}));
  EXPECT_EQ(BlockLayout::ForSize(kMaxTsSize).blockSize, 1 << 20);
}

TEST(Blocks, AreAllSetOnlyWithTheLastOfThem) {
  EXPECT_FALSE(Bitmap().IsAllSet());
  // The counts lie on both sides of a 32-bit word's border, where a wrong mask for the last word
  // would show.
  for (const int32_t count : {1, 32, 33, 64}) {
    Bitmap blocks(count);
    for (int32_t block = count - 1; block >= 0; --block) {
      EXPECT_FALSE(blocks.IsAllSet()) << count << " " << block;
      blocks.Set(block);
    }
    EXPECT_TRUE(blocks.IsAllSet()) << count;
  }
}

TEST(Blocks, PeerRecordsAreFoundOnlyWhereTheirIdPutsThem) {
  // Bit 1 of the second word is block 32 + 1.
  const Bitmap block33 = Bitmap::FromWords({0, 2});
  // A record is looked up by its distance from the first id. Record 9 stands where 6 belongs, so
  // neither is found: 6 meets a record with another id, and 9 would be at index 4, past the end.
  // For INT32_MIN the distance itself would overflow an int32_t.
  const TsBitmapList list{{5, 0, block33}, {9, 0, block33}};
  EXPECT_TRUE(list.HasPiece(5, 33));
  for (const auto& [id, block] : {std::pair{5, 1}, {5, 64}, {5, -1}, {6, 33}, {9, 33}, {INT32_MIN, 33}}) {
    EXPECT_FALSE(list.HasPiece(id, block)) << id << " " << block;
  }
}

TEST_F(Segment, TakesOnlyWholePiecesInsideTheFile) {
  EXPECT_EQ(FromHttp(0, 1024), 0) << "the size is unknown";
  // The last size would become 6500 if it were cut to 32 bits.
  for (const int64_t size : {int64_t{-1}, int64_t{kMaxTsSize} + 1, (int64_t{1} << 32) + 6500}) {
    EXPECT_FALSE(m_cache->SetTsFileSize(0, size));
  }
  m_cache->SetTsFileSize(0, 6500);
  EXPECT_EQ(FromPeer(0), 0) << "there is no torrent";
  EXPECT_TRUE(m_cache->GetMissingPieces().empty());

  UseTorrent();
  // In turn: before the file, not on a piece border, 1024 bytes where 356 are left, an offset that
  // 32 bits would turn into 0, and one whose end overflows 64 bits.
  for (const int64_t offset : {int64_t{-1024}, int64_t{1000}, int64_t{6144}, int64_t{1} << 32, INT64_MAX - 1023}) {
    EXPECT_EQ(m_cache->WriteData(0, offset, Piece(m_data, 0), false), 0) << offset;
  }
  // A peer's write has to be exactly one piece, neither a byte short nor two at once.
  for (const size_t length : {1023, 2048}) EXPECT_EQ(m_cache->WriteData(0, 0, {m_data.data(), length}, true), 0);
  // HTTP data may end anywhere. Its whole pieces are kept, here one, and the 1023 bytes after it
  // are not.
  EXPECT_EQ(FromHttp(0, 2047), 1024);
  // The last piece needs all of its 356 bytes.
  EXPECT_EQ(FromHttp(6144, 355), 0);
  EXPECT_EQ(States(), test::Hex("04 00 00 00 00 00 00"));
}

TEST_F(Segment, ChecksEveryBlockWithPeerDataWhicheverWriteCompletesIt) {
  UseTorrent();
  FromPeer(0);
  Forged(3);  // overwritten below
  Forged(6);
  // This brings pieces 1 to 5. Block 0 completes with peer data and passes; block 1 now has HTTP
  // data alone; block 2 fails because of piece 6, and its HTTP pieces 4 and 5 are marked as failed
  // with it.
  EXPECT_EQ(FromHttp(1024, 5120), 5120);
  EXPECT_EQ(States(), test::Hex("08 04 04 04 40 40 40"));
  EXPECT_EQ(Advertised(), 0b011u);
  EXPECT_EQ(Upload(*m_cache, 0, 6), Bytes());
  EXPECT_EQ(HttpRange(), (ByteRange{4096, 6499}));
  EXPECT_EQ(m_cache->GetCounters().checkFailedBytes, 2404);
  // Piece 3 was received twice.
  EXPECT_EQ(m_cache->GetCounters().httpRepeatedBytes, 1024);
  // Block 1 is not counted, as its forged piece was replaced before the block was complete.
  EXPECT_EQ(std::pair(m_cache->GetCheckOkBlockNum(), m_cache->GetCheckFailedBlockNum()), std::pair(1, 1));

  EXPECT_EQ(Forged(0), 0) << "a piece that is held stays";
  EXPECT_EQ(m_cache->GetCounters().p2pRepeatedBytes, 1024);
  // Peers may fill a failed block again in any order, and the last of its pieces triggers the
  // check.
  for (const int32_t piece : {6, 4, 5}) FromPeer(piece);
  EXPECT_EQ(Play(*m_cache, 0), m_data);
  EXPECT_EQ(m_cache->GetCompleteFileIDs(), std::set<std::string>{"file"});
}

TEST_F(Segment, TheCheckOfTheWholeFileAlsoCoversHttpData) {
  const std::string key = "video.hls";
  TSCache::CheckCounts checks;
  TSCacheVod vod(key, 0, {}, checks);
  vod.SetTorrent(TorrentOf(m_data, {2048, 2048, 2404}));
  TSCacheLive live(key, {.size = 6500, .checkCode = Crc16(m_data)}, checks);
  // HTTP pieces are stored without a check of their blocks, so forged bytes get in here and the
  // checksum of the whole segment has to catch them.
  for (TSCache* segment : std::initializer_list<TSCache*>{&vod, &live}) {
    EXPECT_FALSE(segment->CheckTsData()) << "there is no data";
    for (const Bytes& data : {m_other, m_data}) {
      // Without this the forged pieces would be held and the genuine ones could not replace them.
      segment->ClearMemory();
      segment->WriteData(0, data, false);
      EXPECT_EQ(segment->CheckTsData(), data == m_data);
    }
  }
}

TEST_F(Segment, RequestsNeverDemoteAPieceThatIsHeld) {
  UseTorrent();
  FromPeer(1);
  m_cache->SetPiecesRequestedFromPeer(0, 0, 4);
  // Byte 4096 is the first of piece 4, and the end is inclusive, so pieces 3 and 4 are marked.
  m_cache->SetPieceState(0, {3072, 4096}, PieceState::HttpRequested);
  EXPECT_EQ(States(), test::Hex("02 08 02 01 01 00 00"));
  // A request to a peer does not keep piece 0 out of the HTTP range, but the held piece 1 ends the
  // range.
  EXPECT_EQ(HttpRange(), (ByteRange{0, 1023}));
  ASSERT_EQ(m_cache->GetMissingPieces().size(), 1u);
  // Peers are asked for pieces that are neither held nor requested.
  EXPECT_EQ(m_cache->GetMissingPieces()[0].pieces, (std::vector{5, 6}));

  // This withdraws requests to peers alone: piece 0 becomes empty, the held piece 1 and the HTTP
  // request for 3 stay, and numbers outside the segment are ignored.
  for (const int32_t piece : {-1, 0, 1, 3, INT32_MAX}) m_cache->ClearPieceRequest(0, piece);
  EXPECT_EQ(States(), test::Hex("00 08 02 01 01 00 00"));
  // An end of -1 covers the rest of the segment.
  m_cache->SetPieceState(0, {0, -1}, PieceState::Empty);
  EXPECT_EQ(States(), test::Hex("00 08 00 00 00 00 00"));
}

TEST_F(Segment, LateTorrentRegroupsThePiecesAndChecksWhatThatCompletes) {
  m_cache->SetTsFileSize(0, 6500);
  FromHttp(0, 3072);
  EXPECT_EQ(Advertised(), 0u);
  UseTorrent();
  // Pieces 0 to 2 were there before the torrent. Two of them make up block 0, and the third waits
  // for piece 3.
  EXPECT_EQ(Advertised(), 0b001u);

  Forged(4);
  FromPeer(5);
  // Each piece is now a block of its own, so what waited for piece 6 is checked at once: piece 4
  // fails and piece 5 passes.
  ASSERT_EQ(SetTorrent(TorrentOf(m_data, {1024, 1024, 1024, 1024, 1024, 1024, 356})), kCacheOk);
  EXPECT_EQ(States(), test::Hex("04 04 04 00 40 08 00"));
  EXPECT_EQ(Advertised(), 0b100111u);
}

TEST_F(Segment, RefusesATorrentThatDoesNotDescribeIt) {
  // In turn: no blocks, a sum one byte short, a size that is no multiple of a piece, a last block
  // larger than the others, a negative size, empty blocks, and sizes whose sum wraps to 6500 in 32
  // bits.
  const std::vector<int32_t> lists[] = {{},
                                        {6499},
                                        {3000, 3500},
                                        {2048, 1024, 3428},
                                        {7168, -668},
                                        {0, 0, 6500},
                                        {1 << 30, 1 << 30, 1 << 30, 1 << 30, 6500}};
  for (const auto& sizes : lists) {
    // The size and checksum of the whole are right, so the refusal is due to the blocks.
    TorrentInfo torrent = TorrentOf(m_data, {});
    for (const int32_t size : sizes) torrent.blocks.push_back({{}, size});
    EXPECT_EQ(SetTorrent(torrent), kCacheTorrentInvalid) << testing::PrintToString(sizes);
  }
  EXPECT_EQ(SetTorrent({"file", 0, INT32_MAX, {1}, {{{}, INT32_MAX}}}), kCacheTorrentInvalid);
  EXPECT_EQ(m_cache->SetTorrent({}), kCacheTorrentEmpty);
  m_cache->SetTsFileSize(0, 6501);
  // This torrent is well formed; it just disagrees with the size that is already known.
  EXPECT_EQ(SetTorrent(TorrentOf(m_data, {6500})), kCacheTorrentSizeMismatch);
  EXPECT_FALSE(m_cache->GetTsInfo(0)->hasMD5);
}

TEST_F(Segment, AnotherSizeDropsTheDataAndTheTorrent) {
  UseTorrent();
  FromHttp(0, 2048);
  // Setting the same size again keeps the data.
  m_cache->SetTsFileSize(0, 6500);
  EXPECT_EQ(Advertised(), 1u);
  m_cache->SetTsFileSize(0, 3000);
  EXPECT_EQ(States(), test::Hex("00 00 00"));
  EXPECT_EQ(FromPeer(0), 0);
  EXPECT_EQ(SharedState::MemoryTotal(), 0);
}

TEST_F(Segment, OnlyThePlayerWaitsForALeadingShare) {
  UseTorrent();
  FromHttp(4096, 2404);
  // A peer gets complete blocks from anywhere in the segment, even while its beginning is missing.
  EXPECT_EQ(Upload(*m_cache, 0, 4), ToBytes(Piece(m_data, 4)));
  EXPECT_EQ(Upload(*m_cache, 0, 6), ToBytes(Piece(m_data, 6)));
  FromHttp(0, 3072);
  // Piece 2 is held, but its block is not complete. Piece 1 << 22 would start at byte 0 if the
  // offset were cut to 32 bits.
  for (const int32_t piece : {-1, 2, 7, 1 << 22}) EXPECT_EQ(Upload(*m_cache, 0, piece), Bytes()) << piece;

  // 650 bytes a second, of which 31 % are there.
  SharedState::AvgHttpSpeed.Set(3 * 650);
  EXPECT_EQ(Play(*m_cache, 0), Bytes());
  // The speed has to exceed three times the segment's rate. The player then gets block 0 alone, as
  // piece 2 still waits for its block.
  SharedState::AvgHttpSpeed.Set(3 * 650 + 1);
  EXPECT_EQ(Play(*m_cache, 0), Bytes(m_data.begin(), m_data.begin() + 2048));
  // Reading a part does not move the read position; reading up to the end does, as shown below.
  EXPECT_EQ(m_cache->GetReadSequenceID(), -1);

  FromHttp(3072, 1024);
  Bytes buffer(10);
  EXPECT_EQ(m_cache->ReadTsData("0.ts", 6500, buffer), CacheManager::kOffsetPastEnd);
  EXPECT_EQ(m_cache->ReadTsData("index.m3u8", 0, buffer), 0);
  // The query after the name is ignored, and five bytes are left from 6495 on.
  EXPECT_EQ(m_cache->ReadTsData("0.ts?x=1", 6495, buffer), 5);
  EXPECT_EQ(std::pair(m_cache->GetTsIndexByName("1.ts?x=1"), m_cache->GetTsIndexByName("1.t")), std::pair(1, -1));
  EXPECT_TRUE(m_cache->IsTsReadFinished("0.ts"));
  EXPECT_EQ(m_cache->GetReadSequenceID(), 0);
}

TEST_F(Segment, NoReaderSeesAForgedByteWhileWritersRace) {
  UseTorrent();
  std::atomic<bool> done = false;
  std::thread forger([&] {
    for (int32_t i = 0; !done; ++i) {
      Forged(i % 7);
      std::this_thread::yield();
    }
  });
  for (int32_t i = 0; i < 700; ++i) {
    // Held pieces are not overwritten, so without a fresh start now and then the race would soon
    // be over.
    if (i % 50 == 0) m_cache->ClearTs(0);
    // Piece 6 is left to the forger, so the last block cannot become genuine and must not be
    // handed out.
    FromHttp(i % 6 * 1024, 1024);
    const Bytes piece = Upload(*m_cache, 0, i % 7);
    if (!piece.empty()) {
      // An ASSERT would leave the function before the join, and destroying a running thread ends
      // the program.
      EXPECT_EQ(piece, ToBytes(Piece(m_data, i % 7)));
    }
  }
  done = true;
  forger.join();
}

}  // namespace
}  // namespace zrp2p
