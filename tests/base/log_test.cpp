#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/paths.h"
#include "base/strings.h"
#include "support/support.h"

namespace zrp2p {

struct LogWriter {
  static std::vector<int> Write(const char* text) {
    LOG_WARN("%s", text);
    return {};
  }
};

namespace {

TEST(Log, WritesStampLevelAndWriter) {
  EXPECT_FALSE(OpenLogFile()) << "the folder is the host's to create";
  const test::LogCapture log;
  WriteLog(15, "nobody", "no such level");
  LogWriter::Write("hello");
  const std::regex line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3} #\d+\]\[WARN\] \[zrp2p::LogWriter::Write\] hello\n)");
  EXPECT_TRUE(std::regex_match(log.Text(), line)) << log.Text();
  EXPECT_TRUE(
      std::regex_search(log.Path(), std::regex(R"(Halvio\.exe\[P2P\]\[\d+-\d+-\d+ \d+-\d+-\d+-\d+\]\[\d+\]\.log$)")));

  WriteLog(kLogInfo, "w", "%s", std::string(2000, 'x').c_str());
  EXPECT_TRUE(log.Text().ends_with("[INFO] [w] " + std::string(1020, 'x') + "\n"));

  CloseLogFile();
  ASSERT_TRUE(OpenLogFile());
  LogWriter::Write("hello");
  EXPECT_TRUE(std::regex_match(log.Text(), line)) << "the same process empties and reuses its file";
}

TEST(Log, MasksHlsKeys) {
  const test::LogCapture log;
  LogWriter::Write("http://a/b?hlskey=SECRET&x=1;http://c/d?hlskey=SECRET;end");
  LogWriter::Write("<hls><hk><![CDATA[SECRET]]></hk><pt>p</pt></hls>");
  LogWriter::Write((std::string(985, '.') + "<hk>SECRET" + std::string(100, '.')).c_str());
  EXPECT_FALSE(log.Contains("SECRET")) << log.Text();
  EXPECT_TRUE(log.Contains("b?hlskey=***&x=1;http://c/d?hlskey=***;end"));
  EXPECT_TRUE(log.Contains("<hk>***</hk><pt>p</pt>"));
}

TEST(Log, PurgesOnlyItsOwnOldFiles) {
  test::TestClock clock;
  const std::string own = JoinPath(AppDataPath("Log"), "Halvio.exe[P2P][old][1].log");
  const std::string other = JoinPath(AppDataPath("Log"), "Halvio.exe.log");
  test::WriteText(other, "x");
  test::WriteText(own, "x");
  platform::FileStatus status;
  ASSERT_EQ(platform::Stat(own, status), 0);

  clock.Advance((status.modifiedTime + 604800 - UnixTime()) * 1000);
  PurgeLogFiles();
  EXPECT_TRUE(PathExists(own));
  clock.Advance(1000);
  PurgeLogFiles();
  EXPECT_FALSE(PathExists(own));
  EXPECT_TRUE(PathExists(other));
}

TEST(Log, ClosesWhileOthersWrite) {
  const test::LogCapture log;
  std::atomic<int> lines = 0;
  const std::jthread writer([&](const std::stop_token& stop) {
    for (; !stop.stop_requested(); ++lines) LogWriter::Write("line");
  });
  for (int i = 0; i < 20; ++i) {
    CloseLogFile();
    ASSERT_TRUE(OpenLogFile());
    const int before = lines;
    ASSERT_TRUE(test::WaitUntil([&] { return lines != before; }));
  }
}

}  // namespace
}  // namespace zrp2p
