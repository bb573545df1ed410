#include "base/timer.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/host_calls.h"
#include "support/support.h"

namespace publiclib {
namespace {

TEST(Thread, RunsOnceKeepsOneWakeUpAndRestarts) {
  Thread thread;
  std::atomic<int> runs = 0;
  std::atomic<int> wakeUps = 0;
  const auto body = [&] {
    while (thread.Wait(0)) ++wakeUps;
    ++runs;
    while (!Thread::IsCurrentStopping()) thread.Wait(Thread::kForever);
    throw std::runtime_error("must not end the process");
  };
  thread.Notify();
  thread.Notify();
  ASSERT_TRUE(thread.Start(body));
  ASSERT_TRUE(thread.StartThread());
  ASSERT_TRUE(test::WaitUntil([&] { return runs == 1; }));
  EXPECT_TRUE(thread.IsRunning());

  thread.Stop();
  ASSERT_TRUE(thread.StartThread());
  ASSERT_TRUE(test::WaitUntil([&] { return runs == 2; }));
  thread.StopAndWait();
  EXPECT_EQ(thread.GetState(), Thread::State::Ended);
  EXPECT_EQ(wakeUps, 1);
}

struct Owner {
  void Tick(int32_t fireCount) {
    Note(std::to_string(fireCount));
    if (onTick) onTick();
  }
  void Note(const std::string& text) { trace += text + " "; }

  std::string trace;
  std::function<void()> onTick;
  TimerT<Owner> timer{this, &Owner::Tick, 1000};
};

TEST(Timer, AThreadThatWantsTheLockGoesBeforeTheEventsThatAreWaiting) {
  TimerThread& thread = TimerThread::Instance();
  Owner owner;
  std::jthread host;
  std::atomic<bool> done = false;
  owner.timer.PushEvent([&] {
    host = std::jthread([&] {
      const auto lock = TimerThread::Lock();
      owner.Note("host");
    });
    EXPECT_TRUE(test::WaitUntil([&] { return thread.IsLockWanted(); }));
  });
  owner.timer.PostEvent(&Owner::Note, std::string("event"));
  owner.timer.PushEvent([&] { done = true; });

  ASSERT_TRUE(thread.Start());
  EXPECT_TRUE(test::WaitUntil([&] { return done.load(); }));
  thread.StopAndWait();
  host.join();
  EXPECT_EQ(owner.trace, "host event ");
}

TEST(Timer, CountsThePeriodFromTheEndOfTheTick) {
  test::TestClock clock;
  Owner owner;
  clock.RunSeconds(2);
  EXPECT_EQ(owner.trace, "") << "built disabled";

  owner.timer.Start(2);
  owner.onTick = [&] { clock.Advance(300); };
  clock.RunSeconds(1);
  clock.Advance(999);
  TimerThread::Instance().CheckTimers();
  EXPECT_EQ(owner.trace, "0 ");
  clock.RunSeconds(3);
  EXPECT_EQ(owner.trace, "0 1 ");

  owner.timer.Start();
  clock.Advance(0x80000000LL);
  TimerThread::Instance().CheckTimers();
  EXPECT_EQ(owner.trace, "0 1 0 ") << "a long sleep of the machine does not silence it";
}

TEST(Timer, RunsEventsInOrderAndStopDropsThem) {
  test::TestClock clock;
  Owner owner;
  owner.timer.PushEvent([&] {
    owner.timer.PostEvent(&Owner::Note, std::string("third"));
    throw std::runtime_error("must not lose the others");
  });
  owner.timer.PostEvent(&Owner::Note, std::string("second"));
  TimerThread::Instance().ProcessAllEvents();
  EXPECT_EQ(owner.trace, "second third ");

  owner.timer.Start();
  owner.timer.PostEvent(&Owner::Note, std::string("dropped"));
  owner.timer.Stop();
  owner.timer.PostEvent(&Owner::Note, std::string("later"));
  clock.RunSeconds(2);
  EXPECT_EQ(owner.trace, "second third later ");
}

TEST(Timer, HandlersMayBuildAndDestroyOtherTimers) {
  test::TestClock clock;
  std::optional<Owner> before(std::in_place);
  Owner owner;
  std::optional<Owner> after(std::in_place);
  Owner last;
  std::optional<Owner> built;
  owner.onTick = [&] {
    before.reset();
    after.reset();
    built.emplace();
  };
  for (Owner* each : {&*before, &owner, &*after, &last}) each->timer.Start();
  clock.RunSeconds(2);
  EXPECT_EQ(last.trace, "0 1 ");
}

TEST(Timer, AnEndlessQueueDoesNotStarveTheTicks) {
  test::TestClock clock;
  Owner owner;
  std::atomic<bool> ticked = false;
  owner.onTick = [&] { ticked = true; };
  std::function<void()> again = [&] { owner.timer.PushEvent(again); };
  owner.timer.Start();
  again();
  ASSERT_TRUE(TimerThread::Instance().Start());
  clock.Advance(1000);
  EXPECT_TRUE(test::WaitUntil([&] { return ticked.load(); }));
  TimerThread::Instance().StopAndWait();
  EXPECT_EQ(owner.timer.PendingEvents(), 0u);
}

TEST(HostCalls, RunInOrderOnceTheLocksAreReleased) {
  Owner owner;
  owner.timer.PushEvent([&] {
    const HostCallScope inner;
    CallHost([&] {
      // This would wait for ever if the call were made under the timer lock.
      std::thread([] { const auto lock = TimerThread::Lock(); }).join();
      CallHost([&] { owner.Note("nested"); });
    });
    CallHost([&] { owner.Note("last"); });
    owner.Note("event");
  });
  test::RunEvents();
  EXPECT_EQ(owner.trace, "event nested last ");
}

}  // namespace
}  // namespace publiclib
