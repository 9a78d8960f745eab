#include "machine/cpu.h"

#include <cstdio>

namespace machine {

void Cpu::place(FarAddress at, Routine routine) {
  std::unique_ptr<Routine>& slot = routines_[at.linear()];
  if (slot && depth_ > 0) retired_.push_back(std::move(slot));
  slot = std::make_unique<Routine>(std::move(routine));
  for (Recent& r : recent_) r = Recent{};
}

Cpu::Routine* Cpu::find_slowly(uint32_t linear, Recent& slot) {
  auto it = routines_.find(linear);
  if (it == routines_.end()) return nullptr;
  slot = Recent{linear, it->second.get()};
  return slot.routine;
}

bool Cpu::has_routine(FarAddress at) const { return routines_.count(at.linear()) != 0; }

FarAddress Cpu::vector(uint8_t n) const {
  uint32_t lin = uint32_t(n) * 4;
  return FarAddress{memory_.read16(lin + 2), memory_.read16(lin)};
}

void Cpu::set_vector(uint8_t n, FarAddress at) {
  uint32_t lin = uint32_t(n) * 4;
  memory_.write16(lin, at.offset);
  memory_.write16(lin + 2, at.segment);
}

void Cpu::call_far(FarAddress at, Regs& regs) {
  Routine* routine = find(at.linear());
  if (!routine) {
    char text[64];
    std::snprintf(text, sizeof text, "jump to %04X:%04X where no code lies", at.segment, at.offset);
    throw WildJump{at, text};
  }
  // Handlers nest as deep as the PIC lets them; a runaway nesting is a
  // program fault, not something to recurse into until the host stack ends.
  if (depth_ > 256) throw WildJump{at, "interrupt handlers nested more than 256 deep"};
  bool saved_if = if_;
  ++depth_;
  struct Leave {
    Cpu* cpu;
    bool saved;
    ~Leave() {
      if (--cpu->depth_ == 0) cpu->retired_.clear();
      cpu->set_if(saved);
    }
  } leave{this, saved_if};
  (*routine)(regs);
}

void Cpu::software_interrupt(uint8_t n, Regs& regs) {
  FarAddress at = vector(n);
  bool saved_if = if_;
  if_ = false;
  struct Restore {
    Cpu* cpu;
    bool saved;
    ~Restore() { cpu->set_if(saved); }
  } restore{this, saved_if};
  call_far(at, regs);
}

void Cpu::hardware_interrupt(uint8_t vector_number) {
  Regs regs{};
  software_interrupt(vector_number, regs);
}

}  // namespace machine
