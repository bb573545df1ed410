// The members of the schedulers that need no network.
#include <gtest/gtest.h>

#include "config/global_config.h"
#include "config/global_info.h"
#include "engine/play_times.h"
#include "engine/speed_meter.h"
#include "engine/url_list.h"
#include "support/support.h"

namespace zrp2p {
namespace {

constexpr int32_t kRate = 100000;

TEST(UrlList, GoesRoundAndSkipsNoneAfterADeletion) {
  UrlList urls("a;b;;c");
  // The empty entry between b and c is dropped. Deleting a on its second turn leads on to b and
  // deleting c leads round to b, so no URL is passed over.
  std::string visited = urls.Current();
  for (const bool deleted : {false, false, false, true, false, true, false}) {
    EXPECT_TRUE(!deleted || urls.DeleteCurrent());
    ASSERT_TRUE(urls.Advance());
    visited += urls.Current();
  }
  EXPECT_EQ(visited, "abcabcbb");
  // Only b is left; once it is deleted there is nothing to advance to, yet Current still names it.
  EXPECT_TRUE(urls.DeleteCurrent());
  EXPECT_FALSE(urls.DeleteCurrent());
  EXPECT_FALSE(urls.Advance());
  EXPECT_EQ(urls.Current(), "b");

  urls.Assign("x;y");
  EXPECT_TRUE(urls.Advance());
  EXPECT_EQ(urls.Current(), "y");
}

TEST(SpeedSampler, MeasuresSinceTheLastSample) {
  test::TestClock clock;
  SpeedSampler sampler;
  clock.Advance(2000);
  // The results fit whole units per millisecond times 1000: 5000 / 2000 gives 2 and so 2000, while
  // 1999 / 2000 gives 0.
  sampler.UpdateSpeed({5000, 1999, INT64_MAX});
  EXPECT_EQ(sampler.LastSpeeds().http, 2000);
  EXPECT_EQ(sampler.LastSpeeds().p2p, 0);
  EXPECT_GT(sampler.LastSpeeds().upload, 2000000000);
  // No time has passed since the last sample, which must yield 0 and not a division by zero.
  sampler.UpdateSpeed({9000, 1999, INT64_MAX});
  EXPECT_EQ(sampler.LastSpeeds().http, 0);
}

TEST(VodTimeRules, FirstRuleThatAppliesSetsTheTimes) {
  const VodTimeRules::Facts fast{false, true, true, {kRate, kRate, 0}, kRate, 0};
  const auto but = [&](auto change) {
    VodTimeRules::Facts facts = fast;
    change(facts);
    return facts;
  };
  // Fast takes 5 off both times, 90 to 85 and 120 to 115, but stops at 60 and 90; slow adds 10,
  // except that 115 stops at 120.
  const struct {
    const char* name;
    VodTimeRules::Facts facts;
    PlayTimes before, after;
    int32_t platform = kDesktopPlatform;
  } cases[] = {
      {"fast", fast, {90, 120}, {85, 115}},
      {"fast, at the floor", fast, {62, 92}, {60, 90}},
      {"slow and short", but([](auto& f) { f.speeds.p2p = 0; }), {70, 115}, {80, 120}},
      {"slow but long enough", but([](auto& f) { f.speeds.p2p = 0, f.remainTime = 70; }), {70, 100}, {70, 100}},
      {"alone", but([](auto& f) { f.hasPeers = false; }), {60, 90}, {90, 120}},
      {"no peers allowed", but([](auto& f) { f.p2pAllowed = false; }), {60, 90}, {300, 600}},
      {"paid", but([](auto& f) { f.paid = true; }), {90, 120}, {85, 115}},
      {"paid on a mobile", but([](auto& f) { f.paid = true; }), {90, 120}, {210, 240}, 10303},
  };
  for (const auto& c : cases) {
    // Set for each case, as it is global and changes the result for a paid video.
    GlobalInfo::PlatformId.Set(c.platform);
    PlayTimes times = c.before;
    VodTimeRules().AdjustEmergencyTime(times, c.facts);
    EXPECT_EQ(times, c.after) << c.name;
  }
}

TEST(LiveTimeRules, FollowTheSpeedsOfHttpAndOfThePeers) {
  const struct {
    int32_t httpSpeed, p2pSpeed;
    PlayTimes after;
  } steps[] = {
      {kRate * 5 / 2, 0, {15, 30}}, {kRate * 3 / 2, 0, {15, 30}},  // neither counts nor breaks the row
      {kRate * 5 / 2, 0, {13, 27}}, {kRate * 9 / 10, 0, {30, 60}}, {kRate, 2 * kRate, {30, 60}},
      {kRate, 2 * kRate, {30, 60}}, {kRate, 2 * kRate, {28, 57}},  // three samples of five are enough
  };
  // Rules and times carry over from step to step. Two samples at 2.5 times the rate take 15/30 to
  // 13/27, one at 0.9 puts them at 30/60, and the third peer sample at twice the rate brings
  // 28/57.
  LiveTimeRules rules;
  PlayTimes times = LiveTimeRules::Initial();
  for (const auto& step : steps) {
    rules.OnHttpSpeed(step.httpSpeed, kRate);
    rules.AdjustEmergencyTime(times, step.p2pSpeed, kRate);
    EXPECT_EQ(times, step.after) << "step " << &step - steps;
  }
}

}  // namespace
}  // namespace zrp2p
