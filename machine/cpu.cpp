#include "machine/cpu.h"

#include <cstdio>

namespace machine {

void Cpu::place(FarAddress at, Routine routine) {
  std::unique_ptr<Routine>& slot = routines_[at.linear()];
  if (slot && depth_ > 0) retired_.push_back(std::move(slot));
  slot = std::make_unique<Routine>(std::move(routine));
  for (Recent& r : recent_) r = Recent{};
  for (Recent& v : by_vector_) v = Recent{};
}

Cpu::Routine* Cpu::find_slowly(uint32_t linear, Recent& slot) {
  auto it = routines_.find(linear);
  if (it == routines_.end()) return nullptr;
  slot = Recent{linear, it->second.get()};
  return slot.routine;
}

bool Cpu::has_routine(FarAddress at) const { return routines_.count(at.linear()) != 0; }

void Cpu::set_vector(uint8_t n, FarAddress at) {
  uint32_t lin = uint32_t(n) * 4;
  memory_.write16(lin, at.offset);
  memory_.write16(lin + 2, at.segment);
}

void Cpu::wild_jump(FarAddress at) {
  char text[64];
  std::snprintf(text, sizeof text, "jump to %04X:%04X where no code lies", at.segment, at.offset);
  throw WildJump{at, text};
}

void Cpu::nested_too_deep(FarAddress at) { throw WildJump{at, "interrupt handlers nested more than 256 deep"}; }

template <bool kInterrupt>
inline void Cpu::leave(bool saved) {
  if (--depth_ == 0 && !retired_.empty()) forget_retired();
  if (kInterrupt) if_ = false;
  set_if(saved);
}

// Out of the calls' way: routines replaced while they ran are rare.
[[gnu::noinline]] void Cpu::forget_retired() { retired_.clear(); }

template <bool kInterrupt>
inline void Cpu::enter(Routine* routine, FarAddress at, Regs& regs) {
  if (!routine) wild_jump(at);
  // Handlers nest as deep as the PIC lets them; a runaway nesting is a
  // program fault, not something to recurse into until the host stack ends.
  if (depth_ > 256) nested_too_deep(at);
  // The return gives back the flag as it was before the call, also when
  // the routine leaves by an exception. (An INT's routine starts with the
  // flag clear and its IRET sets it back from there.)
  const bool saved = if_;
  if (kInterrupt) if_ = false;
  ++depth_;
  try {
    (*routine)(regs);
  } catch (...) {
    leave<kInterrupt>(saved);
    throw;
  }
  leave<kInterrupt>(saved);
}

void Cpu::call_far(FarAddress at, Regs& regs) { enter<false>(find(at.linear()), at, regs); }

void Cpu::software_interrupt(uint8_t n, Regs& regs) {
  FarAddress at = vector(n);
  enter<true>(find_by_vector(n, at), at, regs);
}

void Cpu::hardware_interrupt(uint8_t vector_number) {
  Regs regs{};
  FarAddress at = vector(vector_number);
  enter<true>(find_by_vector(vector_number, at), at, regs);
}

}  // namespace machine
