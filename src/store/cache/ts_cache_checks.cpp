// The two kinds of segment: where their check values come from, and how their bytes are checked.

#include <algorithm>

#include "base/log.h"
#include "platform/system.h"
#include "store/cache/ts_cache.h"

namespace zrp2p {

namespace {

// Entry n is the CRC of the single byte n, worked out at compile time. For n = 1 the set bit
// reaches the top after seven shifts, and the eighth drops it and leaves 0x1021.
constexpr std::array<uint16_t, 256> kCrcTable = [] {
  constexpr uint16_t kPolynomial = 0x1021;
  std::array<uint16_t, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    auto crc = static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc << 1 ^ (crc & 0x8000 ? kPolynomial : 0));
    table[byte] = crc;
  }
  return table;
}();

CheckValue ToCheckValue(uint32_t code) {
  CheckValue check{};
  // Lowest byte first, the order in which FirstWord reads it back: 0x1234 is stored as 0x34, 0x12,
  // 0, 0.
  for (size_t i = 0; i < sizeof(code); ++i) check[i] = static_cast<uint8_t>(code >> (8 * i));
  return check;
}

bool HasBlockCodes(const ExtInf& entry) {
  return std::ranges::any_of(entry.blocks, [](const ExtInf::Block& block) { return block.checkCode != 0; });
}

bool HasCodes(const TorrentInfo& torrent) {
  return std::ranges::any_of(torrent.blocks,
                             [](const TorrentInfo::Block& block) { return block.check != CheckValue{}; });
}

// The blocks that the playlist lists, or else the whole segment as one block with the segment's code.
TorrentInfo ToTorrent(const ExtInf& entry) {
  TorrentInfo torrent{.SequenceID = entry.sequenceId, .nFileSize = entry.size, .check = ToCheckValue(entry.checkCode)};
  int64_t total = 0;
  for (const ExtInf::Block& block : entry.blocks) {
    torrent.blocks.push_back({ToCheckValue(block.checkCode), block.size});
    total += block.size;
  }
  // A missing segment size is made up from the blocks only if they carry codes and their sum can
  // be held.
  if (entry.size == 0 && HasBlockCodes(entry) && total > 0 && total <= kMaxTsSize) {
    torrent.nFileSize = static_cast<int32_t>(total);
  }
  const bool onlySegmentCode = entry.checkCode != 0 && !HasBlockCodes(entry);
  // Blocks without codes of their own could not be checked one by one. With only a segment code,
  // blocks of 2048 and 952 bytes become a single block of 3000 under that code.
  if (onlySegmentCode || !torrent.Layout()) torrent.blocks.assign(1, {torrent.check, torrent.nFileSize});
  return torrent;
}

}  // namespace

uint16_t Crc16(ByteSpan data) {
  uint16_t crc = 0;
  // The index stays within the table, as the high byte of a 16-bit value and one data byte are
  // both below 256. No data gives 0.
  for (const uint8_t byte : data) crc = static_cast<uint16_t>(crc << 8 ^ kCrcTable[crc >> 8 ^ byte]);
  return crc;
}

TSCacheVod::TSCacheVod(const std::string& key, int32_t sequenceId, const ExtInf& entry, CheckCounts& checks)
    : TSCache(key, sequenceId, entry, checks) {
  // A size of 0 means that the list gave none, and the segment then waits for a later SetFileSize.
  if (entry.size != 0) SetFileSize(entry.size);
}

bool TSCacheVod::CheckBlockData(int32_t block, ByteSpan data) const {
  if (platform::Md5(data) == Torrent().blocks[block].check) return true;
  LOG_ERROR("P2PKey: %s, ts[%d].block[%d] MD5 check failed !!!", m_strKey.c_str(), SequenceID(), block);
  return false;
}

bool TSCacheVod::CheckTsData() const {
  const ByteSpan data = CompleteData();
  if (!data.empty() && platform::Md5(data) == Torrent().check) return true;
  LOG_ERROR("P2PKey: %s, ts[%d] check MD5 failed !!!", m_strKey.c_str(), SequenceID());
  return false;
}

TSCacheLive::TSCacheLive(const std::string& key, const ExtInf& entry, CheckCounts& checks)
    : TSCache(key, entry.sequenceId, entry, checks), m_bCodesListed(entry.checkCode != 0 || HasBlockCodes(entry)) {
  const TorrentInfo torrent = ToTorrent(entry);
  const std::optional<BlockLayout> layout = torrent.Layout();
  // Neither size nor blocks are set here, so FileSize() stays 0 and writes are refused until a
  // size arrives.
  if (!layout) return;
  // Without codes only the layout is kept; the torrent's block list stays empty, which makes
  // CheckBlock skip its check.
  if (HasCodes(torrent)) {
    SetTorrent(torrent);
  } else {
    SetLayout(*layout);
  }
}

bool TSCacheLive::CheckBlockData(int32_t block, ByteSpan data) const {
  const uint32_t crc = Crc16(data);
  // Compared as a full 32-bit word, so a listed code above 65535 matches no CRC and fails the
  // block.
  const uint32_t expected = FirstWord(Torrent().blocks[block].check);
  if (crc == expected) {
    LOG_INFO("programID: %s, ts[%d].block[%d] check ok", m_strKey.c_str(), SequenceID(), block);
    return true;
  }
  LOG_ERROR("programID: %s, ts[%d].block[%d] check failed !!! crc16 = %u, m3u8 checkCode = %u", m_strKey.c_str(),
            SequenceID(), block, crc, expected);
  return false;
}

bool TSCacheLive::CheckTsData() const {
  const ByteSpan data = CompleteData();
  const uint32_t crc = Crc16(data);
  const uint32_t expected = FirstWord(Torrent().check);
  // Incomplete or already saved segments give empty data, whose CRC of 0 would equal an absent
  // code, so emptiness is ruled out first.
  if (!data.empty() && crc == expected) {
    LOG_INFO("programID: %s, ts[%d] check ok", m_strKey.c_str(), SequenceID());
    return true;
  }
  LOG_ERROR("programID: %s, ts[%d] check failed !!! crc16 = %u, m3u8 checkCode = %u", m_strKey.c_str(), SequenceID(),
            crc, expected);
  return false;
}

}  // namespace zrp2p
