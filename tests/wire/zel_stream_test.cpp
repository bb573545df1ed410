#include "wire/zel_stream.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "support/support.h"

namespace kor {
namespace {

using test::Hex;

template <class T>
void ExpectEncoding(const T& value, uint8_t tag, const std::string& hex) {
  SCOPED_TRACE(hex);
  const Bytes bytes = Hex(hex);
  ZelOutputStream out;
  out.write(value, tag);
  EXPECT_EQ(out.take(), bytes);
  T read{};
  ZelInputStream(bytes).read(read, tag, true);
  EXPECT_EQ(read, value);
}

struct Inner {
  int32_t first = -1;
  std::string second = "default";

  bool operator==(const Inner&) const = default;
  template <class Self, class Fields>
  static void Describe(Self& self, Fields& f) {
    f.Optional(0, self.first);
    f.Optional(5, self.second);
  }
};

TEST(Serializer, MatchesLiteralBytes) {
  const std::pair<int64_t, const char*> numbers[] = {{0, "3C"},
                                                     {1, "30 01"},
                                                     {-128, "30 80"},
                                                     {128, "31 0080"},
                                                     {-32769, "32 FFFF7FFF"},
                                                     {70000, "32 00011170"},
                                                     {-2147483648LL, "32 80000000"},
                                                     {2147483648LL, "33 0000000080000000"}};
  for (const auto& [value, hex] : numbers) ExpectEncoding(value, 3, hex);
  ExpectEncoding(int8_t{5}, 14, "E0 05");
  ExpectEncoding(int8_t{5}, 15, "F0 0F 05");
  ExpectEncoding(uint8_t{200}, 20, "F1 14 00C8");
  ExpectEncoding(uint16_t{0xFFFF}, 0, "02 0000FFFF");
  ExpectEncoding(1.5f, 1, "14 3FC00000");
  ExpectEncoding(-2.0, 1, "15 C000000000000000");
  ExpectEncoding(std::string(255, 'a'), 2, "26 FF '" + std::string(255, 'a') + "'");
  ExpectEncoding(std::string(256, 'a'), 2, "27 00000100 '" + std::string(256, 'a') + "'");
  ExpectEncoding(Bytes{}, 1, "1D 00 0C");
  ExpectEncoding(Bytes{1, 255}, 1, "1D 00 0002 01FF");
  ExpectEncoding(std::vector<uint32_t>{0, 0x80000000}, 1, "19 0002 0C 03 0000000080000000");
  ExpectEncoding(std::vector<Inner>{{7, "x"}}, 1, "19 0001 0A 0007 56 01'x' 0B");
}

TEST(Serializer, KeepsThe32BitsOfAnIntVectorsElements) {
  static_assert(ByteSwap64(0x0102030405060708) == 0x0807060504030201);
  const Bytes bytes = Hex("19 0002 00FF 03 0000000100000002");
  std::vector<uint32_t> words;
  ZelInputStream(bytes).readIntVector(words, 1, true);
  ZelOutputStream out;
  out.writeIntVector(words, 1);
  EXPECT_EQ(out.take(), Hex("19 0002 03 00000000FFFFFFFF 0002"));
}

TEST(Serializer, SkipsUnknownFieldsAndKeepsAbsentOnes) {
  const std::pair<const char*, Inner> cases[] = {
      {"", {}},
      {"0B 0001", {}},
      {"0001", {1}},
      {"60 01 56 01'x'", {}},
      {"0001 18 0001 06 01'k' 1A 0C 0B  29 0002 04 00000000 0C  3D 00 0001 FF  4A 0A 0B 17 00000001'y' 0B  56 01'x'",
       {1, "x"}}};
  for (const auto& [hex, expected] : cases) EXPECT_EQ(Decode<Inner>(Hex(hex)), expected) << hex;

  const Bytes bytes = Hex("1A 0B  2A 0001 F0 20 01 0B  39 0002 00FF 0C");
  ZelInputStream in(bytes);
  Inner empty, longer;
  Bytes list;
  in.Required(1, empty);
  in.Required(2, longer);
  in.Required(3, list);
  EXPECT_EQ(empty, Inner{});
  EXPECT_EQ(longer.first, 1);
  EXPECT_EQ(list, (Bytes{255, 0}));
}

template <class T, class Error>
void ExpectRefused(const std::string& hex, const char* message) {
  const Bytes bytes = Hex(hex);
  T value{};
  try {
    ZelInputStream(bytes).read(value, 7, true);
    ADD_FAILURE() << hex << " was accepted";
  } catch (const ZelException& error) {
    EXPECT_EQ(typeid(error), typeid(Error)) << hex;
    EXPECT_STREQ(error.what(), message);
  }
}

TEST(Serializer, RefusesMalformedInput) {
  ExpectRefused<int32_t, ZelDecodeRequireNotExist>("80 01", "require field not exist, tag: 7");
  ExpectRefused<int8_t, ZelDecodeRequireNotExist>("", "require field not exist, tag: 7.");
  ExpectRefused<int32_t, ZelDecodeException>("72 0001", "buffer overflow when peekBuf, over 3.");
  ExpectRefused<Inner, ZelDecodeException>("7A 0C", "buffer overflow when peekBuf, over 2.");
  ExpectRefused<int16_t, ZelDecodeMismatch>("72 00000001", "read 'Short' type mismatch, tag: 7, get type: 2.");
  ExpectRefused<std::string, ZelDecodeMismatch>("7C", "read 'string' type mismatch, tag: 7, get type: 12.");
  ExpectRefused<Bytes, ZelDecodeMismatch>("7D 01", "type mismatch, tag: 7, type: 13, 1");
  ExpectRefused<int32_t, ZelDecodeMismatch>("1E", "skipField with invalid type, type value:14.");

  ExpectRefused<std::string, ZelDecodeInvalidValue>("77 05000000", "invalid string size, tag: 7, size: 83886080");
  ExpectRefused<Bytes, ZelDecodeInvalidValue>("7D 00 0002 01", "invalid size, tag: 7, type: 13, 0, size: 2");
  ExpectRefused<Bytes, ZelDecodeInvalidValue>("79 00FF", "invalid size, tag: 7, type: 9, size: -1");
  ExpectRefused<std::vector<Inner>, ZelDecodeInvalidValue>("79 02 7FFFFFFF",
                                                           "invalid size, tag: 7, type: 9, size: 2147483647");
  for (const uint8_t nested : {0x0A, 0x09}) {
    Bytes endless;
    for (int i = 0; i < 300000; ++i) endless.insert(endless.end(), {nested, 0x00, 0x01});
    EXPECT_THROW(ZelInputStream(endless).findTag(7), ZelDecodeInvalidValue);
  }
}

}  // namespace
}  // namespace kor
