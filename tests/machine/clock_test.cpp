// The machine clock: event order, cancelling and rescheduling.
#include "machine/clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace machine {
namespace {

// Drives the clock by hand. An event is registered with add_event, given an absolute due time with
// schedule, and runs when run_due finds that time reached after advance_to has moved the clock
// forward. Each test builds its own Clock, and the callbacks leave traces in local variables that
// the test then compares.
TEST(Clock, RunsDueEventsEarliestFirstAndTiesInOrderAdded) {
  Clock clock;
  std::string order;
  auto a = clock.add_event([&] { order += 'a'; });
  auto b = clock.add_event([&] { order += 'b'; });
  auto c = clock.add_event([&] { order += 'c'; });
  auto d = clock.add_event([&] { order += 'd'; });
  clock.schedule(a, 300);
  clock.schedule(b, 100);
  clock.schedule(c, 200);
  clock.schedule(d, 100);
  EXPECT_EQ(clock.next_due(), 100);

  clock.advance_to(250);
  clock.run_due();
  EXPECT_EQ(order, "bdc");
  EXPECT_EQ(clock.next_due(), 300);
  EXPECT_FALSE(clock.scheduled(b));
  EXPECT_TRUE(clock.scheduled(a));

  clock.advance_to(300);
  clock.run_due();
  EXPECT_EQ(order, "bdca");
  EXPECT_EQ(clock.next_due(), kNever);
}

TEST(Clock, CancelledAndMovedEventsDoNotRunAtTheirOldTime) {
  Clock clock;
  int runs_a = 0, runs_b = 0;
  auto a = clock.add_event([&] { ++runs_a; });
  auto b = clock.add_event([&] { ++runs_b; });
  clock.schedule(a, 100);
  clock.schedule(b, 200);
  clock.cancel(a);
  EXPECT_EQ(clock.next_due(), 200);
  // Moving the earliest event later must not leave next_due at its old time.
  clock.schedule(b, 500);
  EXPECT_EQ(clock.next_due(), 500);

  clock.advance_to(400);
  clock.run_due();
  EXPECT_EQ(runs_a, 0);
  EXPECT_EQ(runs_b, 0);
  clock.advance_to(500);
  clock.run_due();
  EXPECT_EQ(runs_b, 1);
}

TEST(Clock, TimeNeverRunsBackwards) {
  Clock clock;
  clock.advance_to(1000);
  clock.advance_to(10);
  EXPECT_EQ(clock.now(), 1000);
  // A relative step, counted from the time that was kept: 1000 + 5 = 1005.
  clock.advance(5);
  EXPECT_EQ(clock.now(), 1005);
}

TEST(Clock, SelfReschedulingEventCatchesUpInOneCallButNotBeyondNow) {
  Clock clock;
  std::vector<Nanos> seen;
  // Declared ahead of the callback, which needs its own id and captures this variable by
  // reference; the id exists once add_event has returned.
  Clock::EventId tick = 0;
  Nanos next = 100;
  tick = clock.add_event([&] {
    seen.push_back(next);
    next += 100;
    // This happens inside run_due: the new times 200 and 300 are not past 350, so they run in the
    // same call, while 400 stays scheduled.
    clock.schedule(tick, next);
  });
  clock.schedule(tick, next);
  clock.advance_to(350);
  clock.run_due();
  EXPECT_EQ(seen, (std::vector<Nanos>{100, 200, 300}));
  EXPECT_EQ(clock.next_due(), 400);
}

TEST(Clock, EventMayCancelAnotherDueEvent) {
  Clock clock;
  int runs_b = 0;
  Clock::EventId b = 0;
  // Runs first, being due at 10 against 20, and must stop b although both times have passed when
  // run_due starts.
  auto a = clock.add_event([&] { clock.cancel(b); });
  b = clock.add_event([&] { ++runs_b; });
  clock.schedule(a, 10);
  clock.schedule(b, 20);
  clock.advance_to(30);
  clock.run_due();
  EXPECT_EQ(runs_b, 0);
}

TEST(Clock, EventMayAddEventsWhileItRuns) {
  // A device created from an event adds its own; the running callback (a
  // small one, kept inside the table itself) must survive the table growing.
  Clock clock;
  bool done = false;
  auto a = clock.add_event([&clock, &done] {
    for (int i = 0; i < 64; ++i) clock.add_event([] {});
    done = true;
  });
  clock.schedule(a, 1);
  clock.advance_to(1);
  clock.run_due();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace machine
