// The MC146818 real-time clock and its CMOS RAM: the time of day, and the
// periodic interrupt on IRQ 8 that a program may run at up to 8,192 Hz.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Pic;

class Rtc {
 public:
  static constexpr int64_t kBaseHz = 32768;

  Rtc(IoBus& io, Clock& clock, Pic& pic);
  Rtc(const Rtc&) = delete;
  Rtc& operator=(const Rtc&) = delete;

  // Interrupts a second at the rate select now in register 0Ah (0 = off).
  int periodic_rate_hz() const;
  // The IRQ 8 line: high while an enabled flag waits for register 0Ch to
  // be read.
  bool irq_line() const { return line_; }
  bool nmi_masked() const { return nmi_masked_; }
  // Seconds since 1970 that the time registers show now.
  int64_t time_of_day_seconds() const;

 private:
  uint8_t read_register(int index);
  void write_register(int index, uint8_t value);
  int64_t ticks_now() const;
  int64_t period_ticks() const;
  bool periodic_flag(int64_t tick) const;
  bool update_flag(int64_t tick) const;
  // Folds flags that came due into the latched ones and starts counting
  // afresh from tick.
  void fold_flags(int64_t tick);
  void update_line(int64_t tick);
  void reschedule();
  void on_boundary();
  uint8_t encode(int value) const;
  int decode(uint8_t value) const;
  void set_time_field(int index, uint8_t value);

  Clock& clock_;
  Pic& pic_;
  uint8_t ram_[64] = {};
  uint8_t index_ = 0;
  bool nmi_masked_ = false;
  bool line_ = false;
  // Flags are worked out when looked at: a flag is set when a boundary of
  // its period lies after flags_since_ and not after the present, or when
  // an earlier fold latched it.
  int64_t flags_since_ = 0;
  bool pf_latched_ = false;
  bool uf_latched_ = false;
  int64_t seconds_offset_;  // time registers = offset + machine seconds
  Clock::EventId event_;
  IoBus::Handle ports_;
};

}  // namespace machine
