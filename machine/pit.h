// The 8254 programmable interval timer: three 16-bit counters fed at
// 1,193,182 Hz; counter 0's output drives IRQ 0.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Pic;

class Pit {
 public:
  static constexpr int64_t kInputHz = 1193182;

  Pit(IoBus& io, Clock& clock, Pic& pic);
  Pit(const Pit&) = delete;
  Pit& operator=(const Pit&) = delete;

  // The count last written to the counter (0 stands for 65,536, or 10,000
  // in BCD).
  uint16_t divisor(int counter) const { return counters_[counter].written; }
  int mode(int counter) const { return counters_[counter].mode; }
  // What a read of the counter would give now, without touching its latch
  // or byte flip-flop.
  uint16_t current_count(int counter) const;
  // The counter's output pin now.
  bool output(int counter) const;

  // For a loop that reads a counter's count over and over (two reads, low
  // byte first): whether its reads are plain ones (low then high byte of a
  // fresh count, binary, nothing latched, the flip-flop at the low byte)
  // in mode 2 or 3, so that what each read gives is a function of time
  // alone.
  bool reads_plainly(int counter) const;
  // Such a read at input clock `clock`: the count, and the first clock
  // after it at which the count may jump up (a reload); until then it falls
  // by `step` a clock.
  struct CountRun {
    uint16_t count;
    int64_t jump_at;
    int step;
  };
  CountRun count_run(int counter, int64_t clock) const;
  // The reads a loop made without the port: the count the last one sampled.
  void note_plain_reads(int counter, uint16_t last_sample) { counters_[counter].read_sample = last_sample; }
  // Whether port p is decoded by the timer.
  bool decodes(const IoBus& io, uint16_t p) const { return ports_.owns(io, p); }

  // Input clocks counted since machine time 0, and the machine time at
  // which a given input clock begins. Both are exact, so schedules built
  // on them do not drift.
  static int64_t clocks_at(Nanos t);
  static Nanos time_of_clock(int64_t clock);

 private:
  enum class Access : uint8_t { latch = 0, low = 1, high = 2, low_high = 3 };

  struct Counter {
    int mode = 0;
    Access access = Access::low_high;
    bool bcd = false;
    uint16_t written = 0;         // the count register as written
    int64_t period = 65536;       // written count in input clocks
    bool running = false;         // a count has been loaded since the control word
    int64_t start = 0;            // input clock at which the current count was loaded
    bool reload_pending = false;  // modes 2/3: a new count waits for the period's end
    int64_t pending_period = 0;
    int64_t pending_at = 0;  // input clock of that period end
    bool high_next = false;  // byte flip-flop, shared by reads and writes
    uint8_t write_low = 0;
    uint16_t read_sample = 0;  // the count sampled by the low-byte read
    bool latched = false;
    uint16_t latch = 0;
    bool status_latched = false;
    uint8_t status = 0;
    uint8_t control = 0;  // bits 5..0 of the last control word
  };
  // Start and length of the period in effect at an input clock, with a
  // deferred reload applied once its boundary has passed.
  struct Phase {
    int64_t start;
    int64_t period;
  };

  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  void write_control(uint8_t value);
  void write_count(int n, uint8_t value);
  void load(int n, uint16_t value);
  void latch_count(int n);
  void latch_status(int n);
  void settle(int n, int64_t now_clock);
  static Phase phase_at(const Counter& c, int64_t now_clock);
  uint16_t count_at(int n, int64_t now_clock) const;
  bool output_at(int n, int64_t now_clock) const;
  int64_t next_edge_after(int n, int64_t now_clock) const;
  void schedule_irq0();
  void on_irq0_edge();

  Clock& clock_;
  Pic& pic_;
  Counter counters_[3];
  Clock::EventId edge_event_;
  int64_t next_edge_clock_ = 0;
  IoBus::Handle ports_;
};

}  // namespace machine
