// Thirty thousand writes take minutes under an emulated Wine, and nothing here depends on the system.

#include <gtest/gtest.h>

#include "base/log.h"
#include "support/support.h"

namespace {

TEST(Log, RewindsAfter30MiB) {
  const test::LogCapture log;
  const std::string filler(1020, '.');
  for (int i = 0; i < 30 * 1024; ++i) WriteLog(kLogInfo, "w", "%d%s", i, filler.c_str());
  const std::string text = log.Text();
  EXPECT_GT(text.size(), 30u << 20);
  EXPECT_LT(text.size(), (30u << 20) + 1200);
  EXPECT_EQ(text.find("[w] 0."), text.npos) << "the first line was overwritten";
}

}  // namespace
