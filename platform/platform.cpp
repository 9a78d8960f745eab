#include "platform/platform.h"

#include <cstring>
#include <unordered_map>

#include "machine/machine.h"
#include "machine/memory_map.h"
#include "platform/runtime.h"

namespace platform {
namespace {
machine::Machine* g_machine = nullptr;
}
namespace detail {
Link machine_link;

void attend() { g_machine->attend(); }

void check_attention() { g_machine->check_attention(); }
}  // namespace detail

void attach(machine::Machine* m) {
  g_machine = m;
  detail::machine_link = m ? detail::Link{m->memory().bytes(), m->memory().video_change_cell(), m->clock().now_cell(),
                                          m->clock().attention_cell()}
                           : detail::Link{};
}
machine::Machine& current_machine() { return *g_machine; }
}  // namespace platform

using machine::Machine;
namespace cost = machine::cost;
static_assert(platform::detail::kMemoryAccessNs == cost::kMemoryAccess);

namespace {
inline Machine& pc() { return platform::current_machine(); }

// Bytes from p on that lie one after another in the PC's memory: up to
// the end of p's segment or of the first megabyte.
inline uint32_t contiguous(FarPtr p, uint32_t want) {
  uint32_t lin = far_linear(p);
  uint32_t room = 0x10000u - p.off;
  if (machine::Memory::kSize - lin < room) room = machine::Memory::kSize - lin;
  return want < room ? want : room;
}
}  // namespace

void far_copy(FarPtr dst, FarPtr src, uint16_t count) {
  auto& m = pc().memory();
  uint32_t left = count;
  while (left > 0) {
    uint32_t run = contiguous(src, contiguous(dst, left));
    uint32_t from = far_linear(src), to = far_linear(dst);
    // Byte by byte in order, as REP MOVSB goes: a destination just above
    // its source repeats the bytes in between, so copy no more at once
    // than the distance between the two.
    if (to > from && to - from < run) run = to - from;
    if (to == from) {
      // Nothing changes.
    } else if (to + run <= machine::Memory::kVideoStart || to >= machine::Memory::kVideoEnd) {
      std::memmove(m.bytes() + to, m.bytes() + from, run);
    } else {
      for (uint32_t i = 0; i < run; ++i) m.write8(to + i, m.read8(from + i));
    }
    src += int(run);
    dst += int(run);
    left -= run;
  }
  pc().op(cost::kMemoryAccess * count);
}

void far_fill(FarPtr dst, uint8_t value, uint16_t count) {
  auto& m = pc().memory();
  uint32_t left = count;
  while (left > 0) {
    uint32_t run = contiguous(dst, left);
    uint32_t to = far_linear(dst);
    if (to + run <= machine::Memory::kVideoStart || to >= machine::Memory::kVideoEnd) {
      std::memset(m.bytes() + to, value, run);
    } else {
      for (uint32_t i = 0; i < run; ++i) m.write8(to + i, value);
    }
    dst += int(run);
    left -= run;
  }
  pc().op(cost::kMemoryAccess * count);
}

void far_from_near(FarPtr dst, const void* src, uint16_t count) {
  auto& m = pc().memory();
  auto* s = static_cast<const uint8_t*>(src);
  uint32_t left = count;
  while (left > 0) {
    uint32_t run = contiguous(dst, left);
    m.write_block(far_linear(dst), s, run);
    s += run;
    dst += int(run);
    left -= run;
  }
  pc().op(cost::kMemoryAccess * count);
}

void far_to_near(void* dst, FarPtr src, uint16_t count) {
  auto& m = pc().memory();
  auto* d = static_cast<uint8_t*>(dst);
  uint32_t left = count;
  while (left > 0) {
    uint32_t run = contiguous(src, left);
    m.read_block(far_linear(src), d, run);
    d += run;
    src += int(run);
    left -= run;
  }
  pc().op(cost::kMemoryAccess * count);
}

uint8_t inportb(uint16_t port) {
  uint8_t v = pc().io().in8(port);
  pc().op(cost::kPortAccess);
  return v;
}

void outportb(uint16_t port, uint8_t value) {
  pc().io().out8(port, value);
  pc().op(cost::kPortAccess);
}

uint16_t inport(uint16_t port) {
  uint16_t v = pc().io().in16(port);
  pc().op(cost::kPortAccess);
  return v;
}

void outport(uint16_t port, uint16_t value) {
  pc().io().out16(port, value);
  pc().op(cost::kPortAccess);
}

void disable() {
  pc().cpu().set_interrupts_enabled(false);
  pc().clock().advance(cost::kFlagChange);
}

void enable() {
  pc().cpu().set_interrupts_enabled(true);
  pc().op(cost::kFlagChange);
}

namespace {
// Program routines get far addresses in the program's code segment in the
// order they are first asked for, four bytes apart.
struct CodeTable {
  std::unordered_map<InterruptHandler, uint16_t> offsets;
  uint16_t next = 0x0100;
  uint64_t placed_on = 0;
};
CodeTable& code_table() {
  static CodeTable table;
  return table;
}
}  // namespace

FarPtr code_address(InterruptHandler routine) {
  CodeTable& t = code_table();
  if (t.placed_on != pc().serial()) {
    // A new machine (a new run): its memory knows none of the old routines.
    t.offsets.clear();
    t.next = 0x0100;
    t.placed_on = pc().serial();
  }
  auto it = t.offsets.find(routine);
  if (it != t.offsets.end()) return FarPtr{machine::map::kProgramCodeSegment, it->second};
  uint16_t off = t.next;
  t.next = uint16_t(t.next + 4);
  t.offsets[routine] = off;
  pc().cpu().place(machine::FarAddress{machine::map::kProgramCodeSegment, off}, [routine](Regs&) { routine(); });
  return FarPtr{machine::map::kProgramCodeSegment, off};
}

FarPtr read_vector(uint8_t n) {
  machine::FarAddress a = pc().cpu().vector(n);
  pc().op(cost::kMemoryAccess * 2);
  return FarPtr{a.segment, a.offset};
}

void write_vector(uint8_t n, FarPtr handler) {
  pc().cpu().set_vector(n, machine::FarAddress{handler.seg, handler.off});
  pc().op(cost::kMemoryAccess * 2);
}

void call_far(FarPtr handler) {
  Regs regs{};
  pc().cpu().call_far(machine::FarAddress{handler.seg, handler.off}, regs);
  pc().op(cost::kInterruptCall);
}

void int86(int n, const Regs* in, Regs* out) {
  Regs regs = *in;
  pc().cpu().software_interrupt(uint8_t(n), regs);
  *out = regs;
  pc().op(cost::kInterruptCall);
}

void spin_wait_hint() { pc().spin_wait(); }

uint16_t program_data_segment() { return machine::map::kProgramDataSegment; }
