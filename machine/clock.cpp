/*
 * Keeps next_due_ equal to the earliest time in the event table, so run_due() tests one value
 * against now_ before scanning.
 */
#include "machine/clock.h"

namespace machine {

Clock::EventId Clock::add_event(Callback callback) {
  events_.push_back(Event{std::move(callback), kNever});
  return static_cast<EventId>(events_.size() - 1);
}

void Clock::schedule(EventId id, Nanos when) {
  events_[id].when = when;
  // A later time may move the very event that held the minimum, hence the rescan.
  if (when < next_due_) next_due_ = when; else recompute();
}

void Clock::cancel(EventId id) {
  events_[id].when = kNever;
  recompute();
}

void Clock::recompute() {
  Nanos best = kNever;
  for (const Event& e : events_)
    if (e.when < best) best = e.when;
  next_due_ = best;
}

void Clock::run_due() {
  while (next_due_ <= now_) {
    size_t pick = 0;
    Nanos best = kNever;
    for (size_t i = 0; i < events_.size(); ++i)
      if (events_[i].when < best) { best = events_[i].when; pick = i; }
    // Disarmed before the callback runs, so a schedule() made inside it survives.
    events_[pick].when = kNever;
    recompute();
    events_[pick].callback();
  }
}

}  // namespace machine
