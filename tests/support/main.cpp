#include <gtest/gtest.h>

#include <optional>

#include "base/paths.h"
#include "platform/socket.h"
#include "support/support.h"

namespace {

// Gives each test default settings and an empty application-data folder with the library's folder in it.
class FreshEnvironment : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    test::ResetGlobals();
    SetAppDataDir(m_appData.emplace().Path());
    zrp2p::CreateDirectoryRecursive(zrp2p::GetParentPath(AppDataPath("Log")));
  }
  void OnTestEnd(const testing::TestInfo&) override { m_appData.reset(); }

  std::optional<test::TempDir> m_appData;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!platform::StartNetwork()) return 1;
  testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<FreshEnvironment>().release());
  return RUN_ALL_TESTS();
}
