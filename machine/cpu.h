// What the machine keeps of a CPU: the interrupt flag, the interrupt vector
// table in memory, and the table of routines that live at far addresses.
// Program routines and the machine's own ROM services are both reached
// through far pointers, so a vector read, changed and chained by the program
// behaves as on a PC.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/clock.h"
#include "machine/memory.h"
#include "x86/regs.h"

namespace machine {

// The register block of a software interrupt and the flag bits (x86/regs.h).
using x86::ByteRegs;
using x86::kCarryFlag;
using x86::kInterruptFlag;
using x86::kZeroFlag;
using x86::Regs;
using x86::WordRegs;

struct FarAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
  uint32_t linear() const { return Memory::linear(segment, offset); }
  bool operator==(const FarAddress&) const = default;
};

// The program jumped through a far pointer at which no routine lies: on a
// PC the machine would crash; here the run ends with this message.
struct WildJump {
  FarAddress target;
  std::string what;
};

class Cpu {
 public:
  using Routine = std::function<void(Regs&)>;

  // With a clock, setting the interrupt flag asks for the machine's
  // attention, so a pending interrupt is taken at the next operation.
  explicit Cpu(Memory& memory, Clock* clock = nullptr)
      : table_(memory.data()),
        attention_(clock ? clock->attention_slot() : &spare_[0]),
        now_(clock ? clock->now_cell() : &spare_[1]),
        memory_(memory) {}

  // Places a routine at a far address.
  void place(FarAddress at, Routine routine);
  bool has_routine(FarAddress at) const;

  // The table's entries lie at the bottom of memory, where no word wraps.
  FarAddress vector(uint8_t n) const {
    const uint8_t* v = table_ + 4 * size_t(n);
    return FarAddress{uint16_t(v[2] | v[3] << 8), uint16_t(v[0] | v[1] << 8)};
  }
  void set_vector(uint8_t n, FarAddress at);

  bool interrupts_enabled() const { return if_; }
  void set_interrupts_enabled(bool on) { set_if(on); }

  // pushf; call far: runs the routine at the address; IRET gives back the
  // interrupt flag as it was.
  void call_far(FarAddress at, Regs& regs);
  // INT n: the vector's routine with interrupts disabled on entry.
  void software_interrupt(uint8_t n, Regs& regs);
  // A hardware interrupt accepted from the PIC.
  void hardware_interrupt(uint8_t vector);

  int nesting_depth() const { return depth_; }

  // The interrupt controller's request line: with it, setting the flag asks
  // for attention only when a request is waiting.
  void watch_requests(const bool* line) { request_ = line; }

 private:
  // A far call (an INT when kInterrupt: the flag cleared on entry) and
  // the IRET or RETF that ends it.
  template <bool kInterrupt>
  void enter(Routine* routine, FarAddress at, Regs& regs);
  template <bool kInterrupt>
  void leave(bool saved);
  [[noreturn]] static void wild_jump(FarAddress at);
  [[noreturn]] static void nested_too_deep(FarAddress at);
  void forget_retired();

  // Setting the flag asks for attention as the clock's need_attention()
  // does, through its cells (without a clock, through cells of its own
  // that nothing reads).
  void set_if(bool on) {
    if (on && !if_ && *request_ && *attention_ > *now_) *attention_ = *now_;
    if_ = on;
  }

  static constexpr bool kAlwaysAsk = true;  // no request line watched

  // What every call and interrupt reads, together at the front.
  bool if_ = true;
  int depth_ = 0;
  const uint8_t* table_;  // the vector table: memory's first bytes, which never move
  Nanos* attention_;
  const Nanos* now_;
  const bool* request_ = &kAlwaysAsk;
  Nanos spare_[2] = {};
  Memory& memory_;
  // Each routine in a block of its own, so a call runs it in place: one
  // that replaces itself while it runs leaves its old self in retired_
  // until no call is running.
  std::unordered_map<uint32_t, std::unique_ptr<Routine>> routines_;
  std::vector<std::unique_ptr<Routine>> retired_;
  // The routines called most recently, by linear address: a call finds
  // its routine with one comparison. place() clears it.
  struct Recent {
    uint32_t linear = ~0u;
    Routine* routine = nullptr;
  };
  static constexpr size_t kRecent = 64;
  Recent recent_[kRecent];
  Routine* find(uint32_t linear) {
    Recent& r = recent_[(linear ^ (linear >> 6) ^ (linear >> 12)) % kRecent];
    return r.linear == linear ? r.routine : find_slowly(linear, r);
  }
  Routine* find_slowly(uint32_t linear, Recent& slot);
  // The routine an interrupt's vector leads to: by vector, the address it
  // held when last taken and the routine there. place() clears these too.
  Recent by_vector_[256];
  Routine* find_by_vector(uint8_t n, FarAddress at) {
    uint32_t linear = at.linear();
    Recent& v = by_vector_[n];
    if (v.linear == linear) return v.routine;
    Routine* routine = find(linear);
    if (routine) v = Recent{linear, routine};
    return routine;
  }
};

}  // namespace machine
