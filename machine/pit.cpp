// 8254 interval timer. Counts are not stepped clock by clock: each counter
// keeps the input clock at which its count was loaded, and reads, the output
// pin and counter 0's IRQ 0 edges are worked out from the machine clock.
//
// Port  R/W  What
// 40h   R/W  counter 0 (IRQ 0)
// 41h   R/W  counter 1 (refresh on a PC)
// 42h   R/W  counter 2 (speaker; its gate is taken as always open)
// 43h   W    control word: bits 7..6 counter (11 = read-back), 5..4 access
//            (00 = latch), 3..1 mode, 0 BCD
#include "machine/pit.h"

#include <cassert>

#include "machine/pic.h"

namespace machine {

namespace {

constexpr uint16_t kFirstPort = 0x40;
constexpr uint16_t kControlPort = 0x43;

// Control word fields.
constexpr uint8_t kSelectShift = 6;
constexpr uint8_t kReadBack = 3;
constexpr uint8_t kAccessShift = 4;
constexpr uint8_t kModeShift = 1;
constexpr uint8_t kBcd = 0x01;
// Read-back command: bits are active low.
constexpr uint8_t kReadBackNoCount = 0x20;
constexpr uint8_t kReadBackNoStatus = 0x10;
// Read-back status byte.
constexpr uint8_t kStatusOutput = 0x80;
constexpr uint8_t kStatusNullCount = 0x40;

constexpr int64_t kNanosPerSecond = 1000000000;

uint16_t from_bcd(uint16_t v) {
  return uint16_t((v & 15) + ((v >> 4) & 15) * 10 + ((v >> 8) & 15) * 100 + ((v >> 12) & 15) * 1000);
}

uint16_t to_bcd(int64_t v) {
  v %= 10000;
  return uint16_t((v % 10) | ((v / 10 % 10) << 4) | ((v / 100 % 10) << 8) | ((v / 1000) << 12));
}

}  // namespace

// In 64 bits for the first two hours of machine time, wider after.
int64_t Pit::clocks_at(Nanos t) {
  if (t >= 0 && t < INT64_MAX / kInputHz) return t * kInputHz / kNanosPerSecond;
  return int64_t((__int128)t * kInputHz / kNanosPerSecond);
}

Nanos Pit::time_of_clock(int64_t clock) {
  if (clock >= 0 && clock < (INT64_MAX - kInputHz) / kNanosPerSecond)
    return (clock * kNanosPerSecond + kInputHz - 1) / kInputHz;
  __int128 scaled = (__int128)clock * kNanosPerSecond;
  return Nanos((scaled + kInputHz - 1) / kInputHz);
}

Pit::Pit(IoBus& io, Clock& clock, Pic& pic) : clock_(clock), pic_(pic) {
  // As the BIOS leaves them: the 18.2 Hz system tick, the refresh counter
  // and the speaker tone of the beep.
  const struct {
    int mode;
    Access access;
    uint16_t count;
  } power_on[3] = {{3, Access::low_high, 0}, {2, Access::low, 18}, {3, Access::low_high, 1331}};
  for (int n = 0; n < 3; ++n) {
    Counter& c = counters_[n];
    c.mode = power_on[n].mode;
    c.access = power_on[n].access;
    c.control = uint8_t((uint8_t(c.access) << kAccessShift) | (c.mode << kModeShift));
    c.written = power_on[n].count;
    c.period = c.written == 0 ? 65536 : c.written;
    c.running = true;
    c.start = 0;
  }
  edge_event_ = clock_.add_event([this] { on_irq0_edge(); });
  IoBus::Mapping m;
  m.read8 = [this](uint16_t port) { return read_port(port); };
  m.write8 = [this](uint16_t port, uint8_t v) { write_port(port, v); };
  ports_ = io.map(kFirstPort, 4, std::move(m));
  schedule_irq0();
}

Pit::Phase Pit::phase_at(const Counter& c, int64_t now_clock) {
  if (c.reload_pending && now_clock >= c.pending_at) return {c.pending_at, c.pending_period};
  return {c.start, c.period};
}

void Pit::settle(int n, int64_t now_clock) {
  Counter& c = counters_[n];
  if (c.reload_pending && now_clock >= c.pending_at) {
    c.start = c.pending_at;
    c.period = c.pending_period;
    c.reload_pending = false;
  }
}

uint16_t Pit::count_at(int n, int64_t now_clock) const {
  const Counter& c = counters_[n];
  if (!c.running) return c.written;
  Phase ph = phase_at(c, now_clock);
  int64_t since = now_clock - ph.start;
  int64_t value;
  switch (c.mode) {
    case 2: {
      value = ph.period - since % ph.period;
      break;
    }
    case 3: {
      // Two half-periods, each counted down by two from the (even) count.
      // (A 32-bit remainder for the first hour of a count, as it is cheaper.)
      int64_t in_period =
          since >= 0 && since <= INT32_MAX ? int64_t(uint32_t(since) % uint32_t(ph.period)) : since % ph.period;
      if (ph.period % 2 == 0) {
        int64_t half = ph.period / 2;
        value = ph.period - 2 * (in_period >= half ? in_period - half : in_period);
      } else {
        int64_t high_clocks = (ph.period + 1) / 2;
        int64_t j = in_period < high_clocks ? in_period : in_period - high_clocks;
        value = ph.period - 1 - 2 * j;
      }
      break;
    }
    default: {
      // One-shot modes count on past zero and wrap.
      int64_t modulus = c.bcd ? 10000 : 65536;
      value = ((ph.period - since) % modulus + modulus) % modulus;
      break;
    }
  }
  return c.bcd ? to_bcd(value) : uint16_t(value);
}

bool Pit::output_at(int n, int64_t now_clock) const {
  const Counter& c = counters_[n];
  if (!c.running) return c.mode != 0;
  Phase ph = phase_at(c, now_clock);
  int64_t since = now_clock - ph.start;
  switch (c.mode) {
    case 0:
      return since >= ph.period;
    case 2:
      return since % ph.period != ph.period - 1;
    case 3:
      return since % ph.period < (ph.period + 1) / 2;
    case 4:
      return since != ph.period;
    default:
      return true;  // 1 and 5 wait for a gate edge that never comes
  }
}

uint16_t Pit::current_count(int counter) const { return count_at(counter, clocks_at(clock_.now())); }

bool Pit::reads_plainly(int counter) const {
  const Counter& c = counters_[counter];
  if (!c.running || c.bcd || c.latched || c.status_latched || c.high_next || c.access != Access::low_high) return false;
  return c.mode == 2 || c.mode == 3;
}

Pit::CountRun Pit::count_run(int counter, int64_t clock) const {
  const Counter& c = counters_[counter];
  Phase ph = phase_at(c, clock);
  int64_t in_period = (clock - ph.start) % ph.period;
  CountRun run{count_at(counter, clock), 0, c.mode == 3 ? 2 : 1};
  // Mode 2 counts the period down by one; mode 3 each half of it by two,
  // the longer half first when the count is odd.
  int64_t segment_end = ph.period;
  if (c.mode == 3) {
    int64_t first_half = (ph.period + 1) / 2;
    if (in_period < first_half) segment_end = first_half;
  }
  run.jump_at = clock + (segment_end - in_period);
  if (c.reload_pending && clock < c.pending_at && c.pending_at < run.jump_at) run.jump_at = c.pending_at;
  return run;
}

bool Pit::output(int counter) const { return output_at(counter, clocks_at(clock_.now())); }

// The first rising edge of the counter's output after the given input clock,
// or -1 when none will come without a new count.
int64_t Pit::next_edge_after(int n, int64_t now_clock) const {
  const Counter& c = counters_[n];
  if (!c.running) return -1;
  Phase ph = phase_at(c, now_clock);
  switch (c.mode) {
    case 0: {
      int64_t edge = ph.start + ph.period;
      return edge > now_clock ? edge : -1;
    }
    case 4: {
      int64_t edge = ph.start + ph.period + 1;
      return edge > now_clock ? edge : -1;
    }
    case 2:
    case 3:
      return ph.start + ((now_clock - ph.start) / ph.period + 1) * ph.period;
    default:
      return -1;
  }
}

void Pit::schedule_irq0() {
  next_edge_clock_ = next_edge_after(0, clocks_at(clock_.now()));
  if (next_edge_clock_ < 0)
    clock_.cancel(edge_event_);
  else
    clock_.schedule(edge_event_, time_of_clock(next_edge_clock_));
}

void Pit::on_irq0_edge() {
  pic_.pulse(0);
  int64_t edge = next_edge_clock_;
  settle(0, edge);
  const Counter& c = counters_[0];
  // A periodic count's edges lie on its period boundaries (a deferred
  // reload takes effect on one, and settle() has applied it): the next
  // comes a period on.
  if (c.running && (c.mode == 2 || c.mode == 3)) {
    next_edge_clock_ = edge + c.period;
    assert(next_edge_clock_ == next_edge_after(0, edge));
  } else {
    next_edge_clock_ = next_edge_after(0, edge);
  }
  if (next_edge_clock_ < 0) return;
  Nanos at = time_of_clock(next_edge_clock_);
  // Edges missed while the clock jumped ahead would only merge into the one
  // request already waiting in the PIC; go on from the present.
  if (at <= clock_.now()) {
    next_edge_clock_ = next_edge_after(0, clocks_at(clock_.now()));
    if (next_edge_clock_ < 0) return;
    at = time_of_clock(next_edge_clock_);
  }
  clock_.schedule(edge_event_, at);
}

uint8_t Pit::read_port(uint16_t port) {
  if (port == kControlPort) return 0xFF;  // write-only
  int n = port - kFirstPort;
  Counter& c = counters_[n];
  if (c.status_latched) {
    c.status_latched = false;
    return c.status;
  }
  auto byte_of = [](uint16_t value, bool high) { return uint8_t(high ? value >> 8 : value); };
  if (c.latched) {
    switch (c.access) {
      case Access::low:
        c.latched = false;
        return byte_of(c.latch, false);
      case Access::high:
        c.latched = false;
        return byte_of(c.latch, true);
      default:
        if (!c.high_next) {
          c.high_next = true;
          return byte_of(c.latch, false);
        }
        c.high_next = false;
        c.latched = false;
        return byte_of(c.latch, true);
    }
  }
  switch (c.access) {
    case Access::low:
      return byte_of(current_count(n), false);
    case Access::high:
      return byte_of(current_count(n), true);
    default:
      // Both bytes come from the sample taken at the low-byte read, so a
      // plain two-byte read gives a coherent count.
      if (!c.high_next) {
        c.high_next = true;
        c.read_sample = current_count(n);
        return byte_of(c.read_sample, false);
      }
      c.high_next = false;
      return byte_of(c.read_sample, true);
  }
}

void Pit::write_port(uint16_t port, uint8_t value) {
  if (port == kControlPort)
    write_control(value);
  else
    write_count(port - kFirstPort, value);
}

void Pit::latch_count(int n) {
  Counter& c = counters_[n];
  if (c.latched) return;  // a second latch before the read is ignored
  c.latch = current_count(n);
  c.latched = true;
}

void Pit::latch_status(int n) {
  Counter& c = counters_[n];
  if (c.status_latched) return;
  int64_t now_clock = clocks_at(clock_.now());
  bool null_count = !c.running || (c.reload_pending && now_clock < c.pending_at);
  c.status = uint8_t(c.control | (output_at(n, now_clock) ? kStatusOutput : 0) | (null_count ? kStatusNullCount : 0));
  c.status_latched = true;
}

void Pit::write_control(uint8_t value) {
  int select = value >> kSelectShift;
  if (select == kReadBack) {
    for (int n = 0; n < 3; ++n) {
      if (!(value & (2 << n))) continue;
      if (!(value & kReadBackNoStatus)) latch_status(n);
      if (!(value & kReadBackNoCount)) latch_count(n);
    }
    return;
  }
  Access access = Access((value >> kAccessShift) & 3);
  if (access == Access::latch) {
    latch_count(select);
    return;
  }
  Counter& c = counters_[select];
  int mode = (value >> kModeShift) & 7;
  if (mode >= 6) mode -= 4;  // 110b and 111b are modes 2 and 3
  // A control word stops the counter until its new count is written.
  c.mode = mode;
  c.access = access;
  c.bcd = value & kBcd;
  c.control = uint8_t((value & 0x31) | (mode << kModeShift));
  c.running = false;
  c.reload_pending = false;
  c.high_next = false;
  c.latched = false;
  c.status_latched = false;
  if (select == 0) schedule_irq0();
}

void Pit::write_count(int n, uint8_t value) {
  Counter& c = counters_[n];
  switch (c.access) {
    case Access::low:
      load(n, value);
      break;
    case Access::high:
      load(n, uint16_t(value << 8));
      break;
    default:
      if (!c.high_next) {
        c.write_low = value;
        c.high_next = true;
      } else {
        c.high_next = false;
        load(n, uint16_t(c.write_low | (value << 8)));
      }
      break;
  }
}

void Pit::load(int n, uint16_t value) {
  Counter& c = counters_[n];
  int64_t period = c.bcd ? from_bcd(value) : value;
  if (period == 0) period = c.bcd ? 10000 : 65536;
  // A count of 1 is not allowed in the periodic modes; treat it as 2
  // rather than interrupting at the full input rate.
  if ((c.mode == 2 || c.mode == 3) && period < 2) period = 2;
  c.written = value;
  int64_t now_clock = clocks_at(clock_.now());
  settle(n, now_clock);
  if (c.running && (c.mode == 2 || c.mode == 3)) {
    // A running periodic counter finishes its period on the old count.
    c.reload_pending = true;
    c.pending_period = period;
    c.pending_at = c.start + ((now_clock - c.start) / c.period + 1) * c.period;
  } else {
    c.period = period;
    c.start = now_clock;
    c.running = true;
    c.reload_pending = false;
  }
  if (n == 0) schedule_irq0();
}

}  // namespace machine
