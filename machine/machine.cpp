#include "machine/machine.h"

#include <time.h>
#include <algorithm>
#include <cassert>

#include <chrono>
#include <thread>

#include "machine/bios.h"
#include "machine/dma.h"
#include "machine/dos.h"
#include "machine/ems.h"
#include "machine/keyboard.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/vga.h"

namespace machine {

namespace {
// How often running code looks at the host (pacing, input, screen).
constexpr Nanos kPaceStep = 2 * kMillisecond;
// On the real clock the machine may run ahead of the host by up to
// kLeadHigh; once past it, it sleeps until it is kLeadLow ahead. The gap
// keeps host wake-ups to a few dozen a second even with a 1 kHz tick.
constexpr Nanos kLeadHigh = 20 * kMillisecond;
constexpr Nanos kLeadLow = 5 * kMillisecond;
// Falling further behind than this (a stopped debugger, a loaded host)
// is forgotten rather than caught up in a burst.
constexpr Nanos kMaxLag = 200 * kMillisecond;
// A program counts as waiting for a key while its polls come at least
// this often.
constexpr Nanos kPollGap = 50 * kMillisecond;

uint64_t next_serial() {
  static uint64_t counter = 0;
  return ++counter;
}

// The host's steady clock (the one std::chrono::steady_clock reads), read
// without the library call in between.
int64_t steady_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * kSecond + t.tv_nsec;
}
}  // namespace

Machine::Machine(MachineConfig config) : config_(std::move(config)), serial_(next_serial()), cpu_(memory_, &clock_) {
  pic_ = std::make_unique<Pic>(io_, &clock_);
  cpu_.watch_requests(pic_->request_line());
  pit_ = std::make_unique<Pit>(io_, clock_, *pic_);
  rtc_ = std::make_unique<Rtc>(io_, clock_, *pic_);
  dma_ = std::make_unique<Dma>(io_, memory_);
  vga_ = std::make_unique<Vga>(io_, memory_, clock_);
  keyboard_ = std::make_unique<Keyboard>(io_, clock_, *pic_);
  bios_ = std::make_unique<Bios>(*this);
  dos_ = std::make_unique<Dos>(*this);
  if (config_.ems_pages > 0) ems_ = std::make_unique<Ems>(*this, config_.ems_pages);
  // The first operation paces.
  clock_.need_attention();
}

Machine::~Machine() = default;

// Inline in attend(), its one caller.
[[gnu::always_inline]] inline void Machine::take_interrupts() {
  while (cpu_.interrupts_enabled() && pic_->has_request()) {
    uint8_t vector = pic_->acknowledge();
    // The handler starts with the flag clear: until it changes something,
    // the machine has nothing to look at before the next event, its
    // pacing or a stop (what attention_due() gives then), and the
    // handler's operations need no bookkeeping before that.
    clock_.set_attention(stop_requested_ ? clock_.now() : std::min(clock_.next_due(), next_pace_));
    cpu_.hardware_interrupt(vector);
  }
}

void Machine::attend() {
  if (clock_.now() >= clock_.next_due()) clock_.run_due();
  window();
  if (clock_.now() >= next_pace_) pace();
  if (stop_requested_) throw_stop();
  clock_.set_attention(attention_due());
}

Nanos Machine::attention_due() const {
  if (stop_requested_ || (cpu_.interrupts_enabled() && pic_->has_request())) return clock_.now();
  return std::min(clock_.next_due(), next_pace_);
}

void Machine::check_attention() const {
  assert(clock_.attention() <= attention_due() && "something changed the machine's state without telling the clock");
}

Nanos Machine::host_now() {
  host_seen_ = steady_ns() - host_origin_ns_;
  return host_seen_;
}

void Machine::sleep_host(Nanos span) {
  if (span <= 0) return;
  if (frontend_)
    frontend_->wait(span);
  else
    std::this_thread::sleep_for(std::chrono::nanoseconds(span));
}

void Machine::pace() {
  next_pace_ = clock_.now() + kPaceStep;
  if (frontend_) frontend_->service(*this);
  if (config_.clock_mode != ClockMode::real) return;
  // Ahead of the last reading by no more than the lead: ahead of the host
  // by no more either, so no sleep. A host that stalled meanwhile is found
  // once the machine passes that lead (by the next wait or pacing point).
  Nanos ahead_seen = clock_.now() - host_seen_;
  if (ahead_seen >= 0 && ahead_seen <= kLeadHigh) return;
  Nanos ahead = clock_.now() - host_now();
  if (ahead > kLeadHigh) {
    sleep_host(ahead - kLeadLow);
    if (frontend_) frontend_->service(*this);
  } else if (ahead < -kMaxLag) {
    // The host's time is moved back to kLeadLow ahead of the machine's.
    host_origin_ns_ += -ahead - kLeadLow;
    host_now();
  }
}

// On the real clock, sleeps while target lies too far ahead of the host;
// returns how far time may go now (host input may have brought work nearer).
Nanos Machine::wait_for_host_clock(Nanos target) {
  // Host time only moves on: a target within reach of an earlier reading
  // is within reach now, and the clock need not be read.
  if (target <= host_seen_ + kLeadHigh) return target;
  Nanos host = host_now();
  if (target - host <= kLeadHigh) return target;
  if (frontend_) frontend_->service(*this);
  sleep_host(target - host - kLeadLow);
  if (frontend_) frontend_->service(*this);
  return std::min({target, clock_.next_due(), std::max(clock_.now(), host_now() + kLeadLow)});
}

void Machine::skip_ahead() {
  for (;;) {
    const Nanos due = clock_.next_due();
    Nanos target = due;
    if (idle_watch_ && idle_since_ + idle_watch_span_ > clock_.now())
      target = std::min(target, idle_since_ + idle_watch_span_);
    if (target == kNever) target = clock_.now() + kMillisecond;
    clock_.advance_to(wait_for_host(target));
    if (clock_.now() < due || stop_requested_) break;
    // When only quiet events came due and they left nothing to take, the
    // program would find what it found before and wait again: the wait
    // goes on to the next event.
    if (clock_.run_due() || pic_->has_request() || stop_requested_) break;
    if (idle_watch_ && idle_since_ + idle_watch_span_ <= clock_.now()) break;
    if (clock_.now() >= next_pace_) {
      pace();
      if (pic_->has_request() || stop_requested_) break;
    }
  }
  op(0);
}

void Machine::keyboard_idle() {
  Nanos now = clock_.now();
  uint64_t changes = memory_.video_changes();
  bool unchanged = changes == poll_video_changes_ && now - last_poll_ <= kPollGap;
  poll_video_changes_ = changes;
  last_poll_ = now;
  if (!unchanged) {
    idle_since_ = now;
    op(0);
    return;
  }
  if (idle_watch_ && idle_for(idle_watch_span_)) {
    auto callback = std::move(idle_watch_);
    idle_watch_ = nullptr;
    callback();
    op(0);
    return;
  }
  skip_ahead();
  // The skip was spent waiting for a key: it counts as continued polling.
  last_poll_ = clock_.now();
}

void Machine::spin_wait() { skip_ahead(); }

void Machine::run_until(Nanos t) {
  while (clock_.now() < t) {
    clock_.advance_to(wait_for_host(std::min(t, clock_.next_due())));
    op(0);
  }
}

bool Machine::idle_for(Nanos span) const {
  Nanos now = clock_.now();
  // Keys typed but not yet through the keyboard controller are work still
  // to come, however quiet the screen looks.
  return memory_.video_changes() == poll_video_changes_ && now - last_poll_ <= kPollGap && now - idle_since_ >= span &&
         keyboard_->pending_bytes() == 0;
}

void Machine::watch_idle(Nanos span, std::function<void()> callback) {
  idle_watch_span_ = span;
  idle_watch_ = std::move(callback);
}

void Machine::note_activity() {
  idle_since_ = clock_.now();
  poll_video_changes_ = ~0ull;
}

void Machine::request_stop(int status, std::string message) {
  if (stop_requested_) return;
  stop_requested_ = true;
  stop_status_ = status;
  stop_message_ = std::move(message);
  clock_.need_attention();
}

void Machine::throw_stop() { throw MachineStop{stop_status_, stop_message_}; }

int Machine::run(const std::function<int()>& program_main) {
  host_origin_ns_ = steady_ns() - clock_.now();
  host_seen_ = clock_.now();
  next_pace_ = clock_.now();
  clock_.need_attention();
  stopped_from_outside_ = false;
  try {
    return program_main() & 0xFF;
  } catch (const ProgramExit& e) {
    return e.code & 0xFF;
  } catch (const MachineStop& s) {
    stopped_from_outside_ = true;
    stop_message_ = s.message;
    return s.status;
  } catch (const WildJump& w) {
    stopped_from_outside_ = true;
    stop_message_ = "machine halted: " + w.what;
    return 4;
  }
}

}  // namespace machine
