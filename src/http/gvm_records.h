// The torrent ("gvm") of an on-demand resource: the sizes and MD5 hashes by which data from peers is checked. A
// resource is divided into files, groups of segments, and one answer describes one file. Numbers in these records count
// from 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace zrp2p {

struct GvmReq {
  int32_t reserved = 0;
  std::string resourceId;
  int32_t fileIndex = 0;  // 0 while the file list is unknown
  int32_t tsIndex = 0;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.reserved);
    f.Required(1, self.resourceId);
    f.Required(2, self.fileIndex);
    f.Required(3, self.tsIndex);
  }
};

struct GvmTsInfo {
  int32_t index = 0;
  int32_t blockCount = 0;
  int32_t blockSize = 0;  // of every block but the last
  int32_t lastBlockSize = 0;
  std::string md5;  // of a hash, the first 16 bytes count
  std::vector<std::string> blockMd5s;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.index);
    f.Required(1, self.blockCount);
    f.Required(2, self.blockSize);
    f.Required(3, self.lastBlockSize);
    f.Required(4, self.md5);
    f.Required(5, self.blockMd5s);
  }
};

struct GvmFileInfo {
  int16_t reserved0 = 0;
  std::string name;  // the file's id
  int32_t number = 0;
  std::vector<int32_t> tsSizes;
  std::string reserved4;
  std::vector<GvmTsInfo> tsInfos;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.reserved0);
    f.Required(1, self.name);
    f.Required(2, self.number);
    f.Required(3, self.tsSizes);
    f.Required(4, self.reserved4);
    f.Required(5, self.tsInfos);
  }
};

// The server's answer, and the content of a torrent file.
struct GvmRsp {
  int32_t errorCode = 0;
  int32_t reserved = 0;
  std::string resourceId;  // ResIDToP2PKey of the one asked for
  std::vector<std::string> fileList;
  std::vector<int32_t> numList;  // the number of segments of each file
  GvmFileInfo file;

  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Required(0, self.errorCode);
    f.Required(1, self.reserved);
    f.Required(2, self.resourceId);
    f.Required(3, self.fileList);
    f.Required(4, self.numList);
    f.Required(5, self.file);
  }
};

// Nothing when the bytes are malformed.
std::optional<GvmRsp> DecodeGvmRsp(ByteSpan bytes);

// Whether the answer agrees with itself, with the reason logged when not. After true: the paired lists have equal
// lengths, no count of segments is negative, and every segment has an index above 0, at least one block, positive block
// sizes that add up to its size, and hashes of at least 16 bytes.
bool CheckGvmRsp(const GvmRsp& answer);

// "hls." and the name up to its first ".hls".
std::string ResIDToP2PKey(std::string_view resourceName);

}  // namespace zrp2p
