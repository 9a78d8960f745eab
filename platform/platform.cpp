#include "platform/platform.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/pit.h"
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
inline Machine& pc() { return *platform::g_machine; }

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

namespace {
constexpr uint16_t kTimerPort = 0x40;

uint16_t read_timer_count() {
  uint8_t low = inportb(kTimerPort);
  uint8_t high = inportb(kTimerPort);
  return uint16_t(low | (high << 8));
}
}  // namespace

uint32_t timer_poll(uint16_t start, uint16_t fall, uint32_t most) {
  Machine& m = pc();
  machine::Pit& pit = m.pit();
  machine::Clock& clock = m.clock();
  constexpr machine::Nanos kRead = cost::kPortAccess;
  constexpr machine::Nanos kPoll = 2 * kRead;
  uint32_t polls = 0;
  while (polls < most) {
    machine::Nanos t0 = clock.now();
    machine::Nanos ahead = clock.attention() - t0;
    // Polls whose two reads both come before the machine has anything to
    // look at: the first read of poll j is at t0 + j * kPoll, the second
    // one second (the end of the first read) must still be before it.
    int64_t safe = ahead > kRead ? (ahead - kRead - 1) / kPoll + 1 : 0;
    if (safe > int64_t(most - polls)) safe = int64_t(most - polls);
    if (safe == 0 || !pit.decodes(m.io(), kTimerPort) || !pit.reads_plainly(0)) {
      if (uint16_t(start - read_timer_count()) >= fall) return polls;
      ++polls;
      continue;
    }
    // The first of them at which the count has fallen far enough: jump
    // from one poll to the earliest one at which it could have, by falling
    // at its rate or by a reload.
    int64_t j = 0;
    uint16_t sample = 0;
    bool ends = false;
    while (j < safe) {
      int64_t at = machine::Pit::clocks_at(t0 + j * kPoll);
      machine::Pit::CountRun run = pit.count_run(0, at);
      sample = run.count;
      uint16_t fallen = uint16_t(start - run.count);
      if (fallen >= fall) {
        ends = true;
        break;
      }
      int64_t could = std::min<int64_t>(at + (fall - fallen + run.step - 1) / run.step, run.jump_at);
      machine::Nanos when = machine::Pit::time_of_clock(could);
      int64_t next = (when - t0 + kPoll - 1) / kPoll;
      j = std::max(j + 1, next);
    }
    int64_t made = ends ? j + 1 : safe;  // polls whose reads were made
    if (!ends) {
      sample = pit.count_run(0, machine::Pit::clocks_at(t0 + (safe - 1) * kPoll)).count;
    }
    pit.note_plain_reads(0, sample);
    // Every read but the last ends before the attention time; the last is
    // an operation of its own.
    clock.advance(made * kPoll - kRead);
    m.op(kRead);
    if (ends) return polls + uint32_t(j);
    polls += uint32_t(safe);
  }
  return polls;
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
  if (in == out) {
    // The usual call, one block for both: the service works on it in
    // place. (A copy would read back, in one wide load, what the caller
    // and the service have just written a byte or a word at a time, and
    // wait for those writes to reach the cache.)
    pc().cpu().software_interrupt(uint8_t(n), *out);
  } else {
    Regs regs = *in;
    pc().cpu().software_interrupt(uint8_t(n), regs);
    *out = regs;
  }
  pc().op(cost::kInterruptCall);
}

void spin_wait_hint() { pc().spin_wait(); }

uint16_t program_data_segment() { return machine::map::kProgramDataSegment; }
