// The one machine clock: machine time in nanoseconds and the events that
// every chip schedules on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <type_traits>
#include <vector>  // some includers rely on it

namespace machine {

using Nanos = int64_t;
constexpr Nanos kMicrosecond = 1000;
constexpr Nanos kMillisecond = 1000 * kMicrosecond;
constexpr Nanos kSecond = 1000 * kMillisecond;
constexpr Nanos kNever = INT64_MAX;

// Events are few (one or two per chip), and fewer still are scheduled at
// any time: those are kept in a short list by time, so the earliest is at
// hand and a new time finds its place past a few entries. Ties run in the
// order they were added, which keeps every run identical.
//
// Besides the events the clock keeps the attention time: the earliest time
// at which the machine has to look at anything (an event due, its own
// pacing, an interrupt that may be taken, a stop). Operations that end
// before it need no bookkeeping at all. The clock lowers it whenever an
// event is brought forward; need_attention() lowers it to now; only the
// machine raises it again, once it has looked.
class Clock {
 public:
  // An event's callback: a small callable (a lambda holding a few pointers)
  // kept inside the event table, so events are added, scheduled and run
  // without allocating.
  class Callback {
   public:
    static constexpr size_t kCapacity = 4 * sizeof(void*);
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Callback>>>
    Callback(F f) {  // NOLINT: implicit, as std::function was
      static_assert(sizeof(F) <= kCapacity && alignof(F) <= alignof(void*),
                    "a clock event keeps at most four pointers' worth of captures");
      static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                    "a clock event captures pointers and plain values only");
      ::new (static_cast<void*>(storage_)) F(f);
      invoke_ = [](void* self) { (*static_cast<F*>(self))(); };
    }
    void operator()() { invoke_(storage_); }

   private:
    alignas(void*) unsigned char storage_[kCapacity];
    void (*invoke_)(void*);
  };
  using EventId = int;

  Nanos now() const { return now_; }
  Nanos next_due() const { return next_due_; }
  Nanos attention() const { return attention_; }

  // A quiet event only keeps a device's own work going (a card making
  // its output) and changes nothing a program could see before it next
  // asks the device: it does not end the skip of a program waiting idle.
  EventId add_event(Callback callback, bool quiet = false);
  void schedule(EventId id, Nanos when) {
    Nanos old = whens_[size_t(id)];
    if (when != old) move(id, old, when);
    if (when < attention_) attention_ = when;
  }
  void cancel(EventId id) { schedule(id, kNever); }
  bool scheduled(EventId id) const { return whens_[size_t(id)] != kNever; }
  Nanos when(EventId id) const { return whens_[size_t(id)]; }

  // Moves time forward; due events run only in run_due().
  void advance_to(Nanos t) {
    if (t > now_) now_ = t;
  }
  void advance(Nanos dt) { now_ += dt; }
  // Runs every event whose time has come, earliest first. An event that
  // reschedules itself within the past runs again in the same call.
  // True when any of those that ran was not quiet.
  bool run_due();

  // Something outside an operation (an interrupt request, the interrupt
  // flag set, a stop) needs the machine's attention at the next operation.
  void need_attention() {
    if (attention_ > now_) attention_ = now_;
  }
  // The machine has looked; `t` is when it next must.
  void set_attention(Nanos t) { attention_ = t; }

  // For the platform's inline memory accessors, which charge machine time
  // and compare it with the attention time without a call.
  Nanos* now_cell() { return &now_; }
  const Nanos* attention_cell() const { return &attention_; }
  // For the CPU's interrupt flag, which lowers the attention time as
  // need_attention() does, without a call.
  Nanos* attention_slot() { return &attention_; }

 private:
  // An event's time changes from `old` to `when` (either may be kNever).
  void move(EventId id, Nanos old, Nanos when) {
    whens_[size_t(id)] = when;
    if (old != kNever) unlist(id);
    if (when != kNever) {
      list(id, when);
    } else {
      next_due_ = pending_count_ ? pending_[pending_count_ - 1].when : kNever;
    }
  }
  void unlist(EventId id);
  // In after every entry that runs later: a later time, or the same time
  // and added later.
  void list(EventId id, Nanos when) {
    Pending* p = pending_.data();
    size_t i = pending_count_++;
    while (i > 0 && (p[i - 1].when < when || (p[i - 1].when == when && p[i - 1].id < id))) {
      p[i] = p[i - 1];
      --i;
    }
    p[i] = Pending{when, id};
    next_due_ = p[pending_count_ - 1].when;
  }

  Nanos now_ = 0;
  Nanos next_due_ = kNever;  // the earliest scheduled time: pending_'s last
  Nanos attention_ = kNever;
  // The events' times by id; their callbacks in a deque, so a callback
  // that adds events while it runs is not moved out from under itself.
  std::vector<Nanos> whens_;
  // The scheduled events, latest first: the next to run is the last, and
  // among equal times the one added first comes after the others.
  struct Pending {
    Nanos when;
    EventId id;
  };
  std::vector<Pending> pending_;  // room for every event; the first pending_count_ in use
  size_t pending_count_ = 0;
  std::deque<Callback> callbacks_;
  std::vector<Callback*> by_id_;  // into callbacks_, which never moves them
  std::vector<uint8_t> quiet_;    // by event: see add_event
};

}  // namespace machine
