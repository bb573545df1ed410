/*
 * Pins the edge cases of the helpers for text, numbers, JSON, byte buffers and paths by calling
 * them with literal inputs. Much of the input is malformed or out of range, and the expected
 * answers are a default, a clamped or wrapped number, or a plain failure. Each test builds its own
 * data and depends on no other.
 */
#include <gtest/gtest.h>

#include "base/byte_buffer.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/strings.h"
#include "support/support.h"

namespace zrp2p {
namespace {

TEST(Strings, TrimsAndSplits) {
  std::string text = " \t\r\n a b \r";
  // The turn of the spaces is over when the closing \r goes, so the space before it stays.
  TrimSpace(text);
  EXPECT_EQ(text, "\n a b ") << "one kind of character after the other";
  TrimChar(text = "xxx", 'x');
  EXPECT_EQ(text, "");
  // Removes blanks inside the text as well, but keeps \r.
  StripWhiteSpace(text = "a b\tc\r\n");
  EXPECT_EQ(text, "abc\r");

  EXPECT_EQ(SplitString(";a;;b,c;", ";,"), (std::vector<std::string>{"a", "b", "c"}));
  // An item counts only with exactly one '=', which drops "b" and "c=2=3"; of two equal keys the
  // first wins.
  EXPECT_EQ(ParseKeyValueList("a=1&b&c=2=3&a=4"), (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_EQ(StrStrNoCase("a?KeyId=1", "keyid="), 2u);
  EXPECT_EQ(StrStrNoCase("key", "keyid"), std::string::npos);
  EXPECT_EQ(StrStrNoCase("", ""), 0u);
}

TEST(Strings, EncodesUrls) {
  EXPECT_EQ(UrlEncode("a b/c\xE4", false), "a+b%2Fc%E4");
  EXPECT_EQ(UrlEncode("k=v&x", false), "k%3Dv%26x");
  EXPECT_EQ(UrlEncode("k=v&x_", true), "k=v&x%5F");
}

TEST(Strings, ReadsNumbers) {
  // Parsing stops at the first character that is no digit, and overflow saturates: 4294967297 is
  // 2^32 + 1 and gives INT32_MAX, not 1.
  const std::pair<const char*, int32_t> decimals[] = {{" 12.ts", 12},
                                                      {"+7", 7},
                                                      {"-3x", -3},
                                                      {"x1", 0},
                                                      {"+-1", 0},
                                                      {"", 0},
                                                      {"4294967297", INT32_MAX},
                                                      {"-99999999999999999999", INT32_MIN}};
  for (const auto& [text, value] : decimals) EXPECT_EQ(ToInt32(text), value) << text;

  EXPECT_EQ(HexToUInt("0x1F"), 31u);
  EXPECT_EQ(HexToUInt("1f 7"), 31u);
  // The lenient reader keeps the low 32 bits, so 2^32 + 2 gives 2; the strict one below refuses
  // nine digits.
  EXPECT_EQ(HexToUInt("100000002"), 2u);
  EXPECT_EQ(HexStrToInt(" 1A\r\n"), 26u);
  for (const char* text : {"", "1g", "-1", "100000000"}) EXPECT_FALSE(HexStrToInt(text)) << text;

  EXPECT_EQ(ParseIp("10.0.255.1"), 0x0A00FF01u);
  EXPECT_EQ(IpToString(0x0A00FF01), "10.0.255.1");
  for (const char* text : {"", "1.2.3", "1.2.3.256", "1..2.3.4", "1.2.3.4x", "a.b.c.d"})
    EXPECT_FALSE(ParseIp(text)) << text;
}

TEST(Json, GettersTakeOnlyTheirOwnType) {
  const JsonPtr json = ParseJson(R"({"one": 1, "ONE": 2, "yes": true, "big": 1e12, "port": 70000.9, "text": "5"})");
  // Names match without regard to case, and the first match wins: "one" before "ONE".
  EXPECT_EQ(GetJsonInt(json.get(), "One", -1), 1);
  EXPECT_EQ(GetJsonInt(json.get(), "text", -1), -1);
  EXPECT_FALSE(JsonGetBool(json.get(), "one", false));
  EXPECT_TRUE(JsonGetBool(json.get(), "YES", false));
  EXPECT_EQ(JsonGetInt64(json.get(), "big", 0), INT32_MAX);
  // The fraction is dropped and the low 16 bits remain: 70000 - 65536 = 4464.
  EXPECT_EQ(JsonGetUInt16(json.get(), "port", 0), 4464);
  EXPECT_EQ(JsonGetString(json.get(), "one", "none"), "none");
  EXPECT_EQ(JsonGetString(ParseJson("[\"a\"]").get(), "a", "none"), "none");
  EXPECT_EQ(JsonGetString(ParseJson("{").get(), "a", "none"), "none");

  // The size of the buffer is the limit: at most size - 1 characters are copied, a shorter text is
  // padded with zeros, and the last byte is left as it was.
  std::string buffer = "????";
  JsonGetStringBuf(json.get(), "one", buffer, "none");
  EXPECT_EQ(buffer, "non?");
  JsonGetStringBuf(json.get(), "text", buffer, "none");
  EXPECT_EQ(buffer, std::string("5\0\0?", 4));
}

TEST(ByteBuffer, GrowsAndFailsCleanly) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.Append({}), nullptr);
  ASSERT_NE(buffer.Append(AsBytes("0123456789")), nullptr);
  EXPECT_EQ(buffer.Capacity(), 20u);
  // 20 bytes would just fill the capacity of 20, yet it doubles to 40.
  buffer.Append(AsBytes("abcdefghij"));
  EXPECT_EQ(buffer.Capacity(), 40u);
  buffer.Consume(8);
  EXPECT_EQ(AsText(buffer.Data()), "89abcdefghij");

  // The length is refused before a byte is read.
  const Bytes source(1);
  // With the 12 bytes held, the total would pass INT32_MAX; the failure also empties the buffer
  // and gives up its memory.
  EXPECT_EQ(buffer.Append({source.data(), INT32_MAX - 5}), nullptr);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), 0u);
}

TEST(Paths, CreatesMissingParents) {
  const test::TempDir dir;
  const std::string leaf = JoinPath(dir.Path("a/b"), "c");
  EXPECT_TRUE(CreateDirectoryRecursive(AppendBackslash(leaf)));
  EXPECT_TRUE(IsDirectory(leaf));
  EXPECT_EQ(GetParentPath(leaf), dir.Path("a/b"));

  test::WriteText(dir.Path("file"), "x");
  // A plain file in the way fails the call, both as the target and as a parent.
  EXPECT_FALSE(CreateDirectoryRecursive(dir.Path("file")));
  EXPECT_FALSE(CreateDirectoryRecursive(dir.Path("file/below")));
  EXPECT_FALSE(CreateDirectoryRecursive(""));
}

}  // namespace
}  // namespace zrp2p
