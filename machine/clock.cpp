#include "machine/clock.h"

namespace machine {

Clock::EventId Clock::add_event(Callback callback, bool quiet) {
  callbacks_.push_back(callback);
  by_id_.push_back(&callbacks_.back());
  whens_.push_back(kNever);
  quiet_.push_back(quiet);
  return static_cast<EventId>(whens_.size() - 1);
}

void Clock::recompute() {
  Nanos best = kNever;
  for (Nanos w : whens_)
    if (w < best) best = w;
  next_due_ = best;
}

bool Clock::run_due() {
  bool woke = false;
  while (next_due_ <= now_) {
    // One pass finds the earliest (the first added among equals) and the
    // time of the one after it.
    size_t pick = 0;
    Nanos best = kNever, second = kNever;
    const Nanos* w = whens_.data();
    for (size_t i = 0, n = whens_.size(); i < n; ++i) {
      if (w[i] < best) {
        second = best;
        best = w[i];
        pick = i;
      } else if (w[i] < second) {
        second = w[i];
      }
    }
    whens_[pick] = kNever;
    next_due_ = second;
    woke = woke || !quiet_[pick];
    (*by_id_[pick])();
  }
  return woke;
}

}  // namespace machine
