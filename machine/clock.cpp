#include "machine/clock.h"

#include <utility>

namespace machine {

Clock::EventId Clock::add_event(Callback callback, bool quiet) {
  callbacks_.push_back(callback);
  by_id_.push_back(&callbacks_.back());
  whens_.push_back(kNever);
  quiet_.push_back(quiet);
  pending_.resize(whens_.size());
  return static_cast<EventId>(whens_.size() - 1);
}

// Out of the list: it is most often near the end, with the earliest.
// (Carried to the end by swaps, which stay a loop of their own rather than
// becoming a call to move memory.)
void Clock::unlist(EventId id) {
  Pending* p = pending_.data();
  size_t n = pending_count_;
  size_t i = n - 1;
  while (p[i].id != id) --i;
  for (; i + 1 < n; ++i) std::swap(p[i], p[i + 1]);
  pending_count_ = n - 1;
}

bool Clock::run_due() {
  bool woke = false;
  while (next_due_ <= now_) {
    size_t n = --pending_count_;
    EventId pick = pending_[n].id;
    whens_[size_t(pick)] = kNever;
    next_due_ = n ? pending_[n - 1].when : kNever;
    woke = woke || !quiet_[size_t(pick)];
    (*by_id_[size_t(pick)])();
  }
  return woke;
}

}  // namespace machine
