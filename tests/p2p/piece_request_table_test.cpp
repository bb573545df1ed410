#include "p2p/piece_request_table.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace zrp2p {
namespace {

using Reason = PieceRequestTable::Reason;

class PieceRequestTableTest : public testing::Test {
 protected:
  // Asks for one piece at a time and removes it. Returns the window afterwards.
  int32_t Finish(int count, Reason reason, int64_t afterMs = 0) {
    for (int i = 0; i < count; ++i) {
      m_table.AddRequests(0, 0, 1);
      m_clock.Advance(afterMs);
      m_table.RemoveRequest(0, 0, reason);
    }
    return m_table.GetStats().window;
  }

  test::TestClock m_clock;
  PieceRequestTable m_table;
};

TEST_F(PieceRequestTableTest, ARequestTimesOutFromItsFirstSend) {
  m_table.AddRequests(7, 4, 1);
  m_clock.Advance(5000);
  m_table.AddRequests(7, 3, 3);
  m_table.AddRequests(8, 0, 1);
  EXPECT_TRUE(m_table.GetTimeoutRequests().empty());
  EXPECT_EQ(m_table.GetRequests(7).size(), 3u);
  EXPECT_EQ(m_table.FreeWindow(), -2);

  m_clock.Advance(1);
  const std::vector<PieceRequest> expired = m_table.GetTimeoutRequests();
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].piece, 4);
  m_table.RemoveRequests(expired, Reason::TimedOut);
  m_table.RemoveRequest(7, 4, Reason::Answered);  // too late to count
  EXPECT_EQ(m_table.GetRequests().size(), 3u);
  EXPECT_EQ(m_table.GetStats().answered, 0);
}

TEST_F(PieceRequestTableTest, TheStartPhaseGrowsWithEveryAnswerUpToTheCeiling) {
  EXPECT_EQ(Finish(98, Reason::Answered), 100);
  EXPECT_EQ(Finish(5, Reason::TakenOverByHttp), 100);
  EXPECT_EQ(Finish(1000, Reason::Answered), PieceRequestTable::kWindowCeiling);
}

TEST_F(PieceRequestTableTest, AfterATimeOutTheWindowGrowsSlowlyAboveTheMaximum) {
  EXPECT_EQ(Finish(1, Reason::TimedOut), 2);
  EXPECT_EQ(Finish(63, Reason::Answered), 65);
  EXPECT_EQ(Finish(63, Reason::Answered), 65);
  EXPECT_EQ(Finish(1, Reason::Answered), 66);
  EXPECT_EQ(Finish(65, Reason::Answered), 66);
  EXPECT_EQ(Finish(1, Reason::Answered), 67);
  EXPECT_EQ(Finish(3, Reason::TimedOut), 64);
  EXPECT_EQ(Finish(100, Reason::TimedOut), 2);
}

TEST_F(PieceRequestTableTest, QualityFiguresSurviveSumsBeyond32Bits) {
  EXPECT_EQ(m_table.GetStats().successRatio, 8000);
  EXPECT_EQ(m_table.GetStats().averageTimeMs, 1500);
  Finish(3000, Reason::Answered, 600'000);
  Finish(1000, Reason::TimedOut, 600'000);
  EXPECT_EQ(m_table.GetStats().successRatio, 7500);
  EXPECT_EQ(m_table.GetStats().averageTimeMs, 800'000);
}

}  // namespace
}  // namespace zrp2p
