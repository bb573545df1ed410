#include "platform/system.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"
#include "support/support.h"

namespace platform {
namespace {

TEST(PlatformClock, AgreesWithTheStandardLibrary) {
  EXPECT_NEAR(UnixMs() / 1000, std::time(nullptr), 300);

  const uint64_t start = MonotonicMs();
  const auto standardStart = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::WaitUntil(
      [&] { return std::chrono::steady_clock::now() - standardStart > std::chrono::milliseconds(50); }));
  EXPECT_GE(MonotonicMs() - start, 49u);

  constexpr std::time_t kMoment = 1709210096;
  const std::tm expected = *std::localtime(&kMoment);
  const LocalTime local = ToLocalTime(int64_t{kMoment} * 1000 + 789);
  EXPECT_EQ(std::tuple(local.year, local.month, local.day, local.hour, local.minute, local.second, local.millisecond),
            std::tuple(2024u, expected.tm_mon + 1u, expected.tm_mday + 0u, expected.tm_hour + 0u, expected.tm_min + 0u,
                       56u, 789u));
}

TEST(PlatformIni, KeepsOtherKeysAndCutsLongValues) {
  const test::TempDir dir;
  const std::string path = dir.Path("settings.ini");
  const std::string json = R"({"a":"b=c;[d]","e":")" + std::string(5000, 'x') + "\"}";
  EXPECT_EQ(ReadIniValue(path, "config", "json", 10), "");
  ASSERT_TRUE(WriteIniValue(path, "config", "json", "old"));
  ASSERT_TRUE(WriteIniValue(path, "other", "json", "elsewhere"));
  ASSERT_TRUE(WriteIniValue(path, "config", "version", "12345"));
  ASSERT_TRUE(WriteIniValue(path, "config", "json", json));

  EXPECT_EQ(ReadIniValue(path, "config", "json", json.size()), json);
  EXPECT_EQ(ReadIniValue(path, "other", "json", 100), "elsewhere");
  EXPECT_EQ(ReadIniValue(path, "config", "version", 3), "123");
  EXPECT_EQ(ReadIniValue(path, "other", "version", 100), "");
}

TEST(PlatformSystem, HashesKnownTexts) {
  const std::pair<std::string, const char*> cases[] = {{"", "d41d8cd98f00b204e9800998ecf8427e"},
                                                       {"abc", "900150983cd24fb0d6963f7d28e17f72"},
                                                       {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"}};
  for (const auto& [text, expected] : cases) {
    const Md5Digest digest = Md5(AsBytes(text));
    EXPECT_EQ(Bytes(digest.begin(), digest.end()), test::Hex(expected));
  }
}

TEST(PlatformSystem, ConvertsToGbkWholeOrNotAtAll) {
  EXPECT_EQ(Utf8ToGbk("a\xE4\xB8\xAD\xE6\x96\x87"), "a\xD6\xD0\xCE\xC4");
  // Nothing, a cut character, and one that GBK lacks.
  for (const char* text : {"", "\xE4\xB8\xAD\xE6\x96", "\xE4\xB8\xAD\xF0\x9F\x98\x80"})
    EXPECT_EQ(Utf8ToGbk(text), text);
}

TEST(PlatformSystem, TellsMemoryInBytes) {
  const MemoryStatus memory = QueryMemory();
  EXPECT_GT(memory.totalBytes, 128 << 20);
  EXPECT_GT(memory.availableBytes, 0);
  EXPECT_LE(memory.availableBytes, memory.totalBytes);
}

}  // namespace
}  // namespace platform
