#include "machine/clock.h"

namespace machine {

Clock::EventId Clock::add_event(Callback callback) {
  events_.push_back(Event{callback, kNever});
  return static_cast<EventId>(events_.size() - 1);
}

void Clock::recompute() {
  Nanos best = kNever;
  for (const Event& e : events_)
    if (e.when < best) best = e.when;
  next_due_ = best;
}

void Clock::run_due() {
  while (next_due_ <= now_) {
    // One pass finds the earliest (the first added among equals) and the
    // time of the one after it.
    size_t pick = 0;
    Nanos best = kNever, second = kNever;
    for (size_t i = 0; i < events_.size(); ++i) {
      Nanos w = events_[i].when;
      if (w < best) {
        second = best;
        best = w;
        pick = i;
      } else if (w < second) {
        second = w;
      }
    }
    events_[pick].when = kNever;
    next_due_ = second;
    events_[pick].callback();
  }
}

}  // namespace machine
