// The two 8259 interrupt controllers of an AT: the master on 20h/21h serves
// IRQ 0-7, the slave on A0h/A1h serves IRQ 8-15 and is wired to master input 2.
#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Pic {
 public:
  // With a clock, every new request asks for the machine's attention, so
  // the interrupt window looks at it at the next operation.
  explicit Pic(IoBus& io, Clock* clock = nullptr);
  Pic(const Pic&) = delete;
  Pic& operator=(const Pic&) = delete;

  // Device side. Inputs are edge-triggered: raise() on a low line makes a
  // request, raise() on a line already high does nothing. IRQ 2 is the bus
  // pin, which an AT wires to slave input 1: raising it raises IRQ 9.
  void raise(int irq);
  void lower(int irq);
  void pulse(int irq);

  // CPU side. has_request() is kept up to date by every change, so the
  // interrupt window may ask it after each operation.
  bool has_request() const { return has_request_; }
  const bool* request_line() const { return &has_request_; }
  // INTA: the best request goes in service; returns its vector. With nothing
  // to give, the master answers with its IRQ 7 vector and nothing goes in
  // service (a spurious interrupt).
  uint8_t acknowledge();

  // 0 = master, 1 = slave.
  uint8_t imr(int controller) const { return chips_[controller & 1].imr; }
  uint8_t isr(int controller) const { return chips_[controller & 1].isr; }
  uint8_t irr(int controller) const { return chips_[controller & 1].irr; }
  uint8_t vector_base(int controller) const { return chips_[controller & 1].vector_base; }

 private:
  struct Chip {
    uint8_t irr = 0;
    uint8_t isr = 0;
    uint8_t imr = 0xFF;
    uint8_t vector_base = 0;
    uint8_t lines = 0;         // input levels, to find rising edges
    bool read_isr = false;     // OCW3: port 20h/A0h reads ISR instead of IRR
    bool poll = false;         // OCW3 poll command: the next read acknowledges
    bool auto_eoi = false;     // ICW4 bit 1
    bool single = false;       // ICW1 bit 1: no cascade, so no ICW3
    bool expect_icw4 = false;  // ICW1 bit 0
    int init_step = 0;         // 0 = running; 2, 3, 4 = next ICW expected
  };

  uint8_t read_port(int c, uint16_t port);
  void write_port(int c, uint16_t port, uint8_t value);
  void write_command(int c, uint8_t value);
  void write_data(int c, uint8_t value);
  void end_of_interrupt(int c, int level);
  // The level controller c would give the CPU now, or -1.
  int best_request(int c) const;
  void update();
  // update() after a change on the master alone.
  void update_master();
  uint8_t poll_read(int c);

  Clock* clock_;
  Chip chips_[2];
  bool slave_output_ = false;  // slave INT pin, seen by master input 2
  bool has_request_ = false;
  IoBus::Handle master_ports_;
  IoBus::Handle slave_ports_;
};

}  // namespace machine
