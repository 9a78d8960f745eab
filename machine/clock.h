// The one machine clock: machine time in nanoseconds and the events that
// every chip schedules on it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>  // some includers rely on it

namespace machine {

using Nanos = int64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kNever = INT64_MAX;

// Events are few (one or two per chip), so a flat table scanned for the
// earliest is both simple and fast. Ties run in the order they were added,
// which keeps every run identical.
class Clock {
 public:
  using Callback = std::function<void()>;
  using EventId = int;

  Nanos now() const { return now_; }
  Nanos next_due() const { return next_due_; }

  EventId add_event(Callback callback);
  void schedule(EventId id, Nanos when);
  void cancel(EventId id);
  bool scheduled(EventId id) const { return events_[id].when != kNever; }
  Nanos when(EventId id) const { return events_[id].when; }

  // Moves time forward; due events run only in run_due().
  void advance_to(Nanos t) {
    if (t > now_) now_ = t;
  }
  void advance(Nanos dt) { now_ += dt; }
  // Runs every event whose time has come, earliest first. An event that
  // reschedules itself within the past runs again in the same call.
  void run_due();

 private:
  struct Event {
    Callback callback;
    Nanos when = kNever;
  };
  void recompute();

  Nanos now_ = 0;
  Nanos next_due_ = kNever;
  // A deque, so a callback that adds events while it runs is not moved
  // out from under itself.
  std::deque<Event> events_;
};

}  // namespace machine
