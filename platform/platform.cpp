/*
 * Gives program code DOS-style far memory, port, vector and interrupt calls that act on a
 * simulated PC. They go to the machine last passed to attach(), which must therefore come before
 * any call that reaches it. Memory, port and interrupt calls take effect first and then charge
 * their cost to the machine, so simulated time moves with the program's work. Native routines get
 * far addresses through code_address(), which can then be installed with write_vector() or run
 * with call_far().
 */
#include "platform/platform.h"

#include <unordered_map>

#include "machine/machine.h"
#include "machine/memory_map.h"
#include "platform/runtime.h"

namespace platform {
namespace {
// Not owned: the attached machine must outlive its use here, and current_machine() dereferences
// the pointer without a check.
machine::Machine* g_machine = nullptr;
}
void attach(machine::Machine* m) { g_machine = m; }
machine::Machine& current_machine() { return *g_machine; }
}  // namespace platform

using machine::Machine;
namespace cost = machine::cost;

namespace {
inline Machine& pc() { return platform::current_machine(); }
}

// Reads and writes through a byte reference go through peekb() and pokeb(), so they are charged
// like explicit calls.
FarPtr::ByteRef::operator uint8_t() const { return peekb(FarPtr{seg_, off_}); }

FarPtr::ByteRef& FarPtr::ByteRef::operator=(uint8_t v) {
  pokeb(FarPtr{seg_, off_}, v);
  return *this;
}

uint8_t peekb(FarPtr p) {
  uint8_t v = pc().memory().read8(far_linear(p));
  pc().op(cost::kMemoryAccess);
  return v;
}

void pokeb(FarPtr p, uint8_t v) {
  pc().memory().write8(far_linear(p), v);
  pc().op(cost::kMemoryAccess);
}

// Word and dword accesses wrap inside the segment like the CPU's.
uint16_t peekw(FarPtr p) {
  auto& m = pc().memory();
  // Low byte first. The pair is charged as one access, so peekd() and poked(), built from two
  // words, cost two.
  uint16_t v = uint16_t(m.read8(far_linear(p)) | (m.read8(far_linear(p + 1)) << 8));
  pc().op(cost::kMemoryAccess);
  return v;
}

void pokew(FarPtr p, uint16_t v) {
  auto& m = pc().memory();
  m.write8(far_linear(p), uint8_t(v));
  m.write8(far_linear(p + 1), uint8_t(v >> 8));
  pc().op(cost::kMemoryAccess);
}

uint32_t peekd(FarPtr p) { return peekw(p) | (uint32_t(peekw(p + 2)) << 16); }

void poked(FarPtr p, uint32_t v) {
  pokew(p, uint16_t(v));
  pokew(p + 2, uint16_t(v >> 16));
}

void far_copy(FarPtr dst, FarPtr src, uint16_t count) {
  // The cost is charged once, after the whole block has moved, so the clock does not advance
  // between bytes. With dst one byte above src, the first byte is repeated through the block.
  auto& m = pc().memory();
  // Byte by byte in order, so overlapping moves behave as REP MOVSB does.
  for (uint16_t i = 0; i < count; ++i) m.write8(far_linear(dst + i), m.read8(far_linear(src + i)));
  pc().op(cost::kMemoryAccess * count);
}

void far_fill(FarPtr dst, uint8_t value, uint16_t count) {
  auto& m = pc().memory();
  for (uint16_t i = 0; i < count; ++i) m.write8(far_linear(dst + i), value);
  pc().op(cost::kMemoryAccess * count);
}

void far_from_near(FarPtr dst, const void* src, uint16_t count) {
  auto& m = pc().memory();
  auto* s = static_cast<const uint8_t*>(src);
  for (uint16_t i = 0; i < count; ++i) m.write8(far_linear(dst + i), s[i]);
  pc().op(cost::kMemoryAccess * count);
}

void far_to_near(void* dst, FarPtr src, uint16_t count) {
  auto& m = pc().memory();
  auto* d = static_cast<uint8_t*>(dst);
  for (uint16_t i = 0; i < count; ++i) d[i] = m.read8(far_linear(src + i));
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
  // Goes straight to the clock, whereas enable() sets the flag and then charges through op().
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
  // Keyed by function pointer, so asking again for the same routine returns the same address and
  // places nothing new.
  std::unordered_map<InterruptHandler, uint16_t> offsets;
  uint16_t next = 0x0100;
  // Serial of the machine the offsets were placed on; a mismatch empties the table.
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
    // Offsets restart with each machine, so the same order of first requests gives the same
    // addresses: 0x0100, 0x0104, 0x0108.
    t.next = 0x0100;
    t.placed_on = pc().serial();
  }
  auto it = t.offsets.find(routine);
  if (it != t.offsets.end()) return FarPtr{machine::map::kProgramCodeSegment, it->second};
  uint16_t off = t.next;
  t.next = uint16_t(t.next + 4);
  t.offsets[routine] = off;
  // The address only stands for the routine: reaching it runs this callback, which ignores the
  // registers because the handler takes no arguments.
  pc().cpu().place(machine::FarAddress{machine::map::kProgramCodeSegment, off},
                   [routine](Regs&) { routine(); });
  return FarPtr{machine::map::kProgramCodeSegment, off};
}

FarPtr read_vector(uint8_t n) {
  machine::FarAddress a = pc().cpu().vector(n);
  // Two accesses, as a vector is an offset word and a segment word.
  pc().op(cost::kMemoryAccess * 2);
  return FarPtr{a.segment, a.offset};
}

void write_vector(uint8_t n, FarPtr handler) {
  pc().cpu().set_vector(n, machine::FarAddress{handler.seg, handler.off});
  pc().op(cost::kMemoryAccess * 2);
}

void call_far(FarPtr handler) {
  // The handler starts with zeroed registers, and whatever it leaves in them is dropped.
  Regs regs{};
  pc().cpu().call_far(machine::FarAddress{handler.seg, handler.off}, regs);
  pc().op(cost::kInterruptCall);
}

void int86(int n, const Regs* in, Regs* out) {
  // Working on a copy lets in and out be the same object, and leaves *out untouched until the
  // interrupt returns.
  Regs regs = *in;
  pc().cpu().software_interrupt(uint8_t(n), regs);
  *out = regs;
  pc().op(cost::kInterruptCall);
}

void spin_wait_hint() { pc().spin_wait(); }

uint16_t program_data_segment() { return machine::map::kProgramDataSegment; }
