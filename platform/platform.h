// Everything the program may call to reach the PC: far pointers into real-mode
// memory, port input and output, the interrupt flag, interrupt vectors and
// software interrupts (DOS, BIOS, EMS). The program includes this, never the
// machine.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x86/regs.h"

using x86::Regs;
constexpr uint16_t CARRY_FLAG = x86::kCarryFlag;

// ---- far pointers -------------------------------------------------------

// A segment:offset pointer. Arithmetic moves the offset only and wraps at
// 64 KiB, as a far (not huge) pointer does.
struct FarPtr;
inline uint8_t peekb(FarPtr p);
inline void pokeb(FarPtr p, uint8_t v);

struct FarPtr {
  uint16_t seg = 0;
  uint16_t off = 0;

  class ByteRef {
   public:
    ByteRef(uint16_t s, uint16_t o) : seg_(s), off_(o) {}
    operator uint8_t() const;
    ByteRef& operator=(uint8_t v);
    ByteRef& operator=(const ByteRef& other) { return *this = uint8_t(other); }

   private:
    uint16_t seg_, off_;
  };

  ByteRef operator[](uint16_t i) const { return ByteRef(seg, uint16_t(off + i)); }
  FarPtr operator+(int n) const { return FarPtr{seg, uint16_t(off + n)}; }
  FarPtr& operator+=(int n) {
    off = uint16_t(off + n);
    return *this;
  }
  bool operator==(const FarPtr&) const = default;
  bool is_null() const { return seg == 0 && off == 0; }
};

inline FarPtr MK_FP(uint16_t seg, uint16_t off) { return FarPtr{seg, off}; }
inline uint16_t FP_SEG(FarPtr p) { return p.seg; }
inline uint16_t FP_OFF(FarPtr p) { return p.off; }
inline uint32_t far_linear(FarPtr p) { return ((uint32_t(p.seg) << 4) + p.off) & 0xFFFFF; }

// Code that runs for every byte of memory or sound (the accessors, the
// mixers' inner loops): in the fuzzing build the fuzzer's coverage of it
// says nothing about the input and would cost much of a run.
#if defined(__clang__)
#define QV_EVERY_BYTE __attribute__((no_sanitize("coverage")))
#else
#define QV_EVERY_BYTE
#endif

// What the inline accessors below reach, bound to the running PC when a
// run starts. Not for the program's own use.
namespace platform::detail {
struct Link {
  uint8_t* memory = nullptr;           // the first megabyte, flat
  uint64_t* video_changes = nullptr;   // bytes of A0000h-BFFFFh that changed
  int64_t* now = nullptr;              // machine time in ns
  const int64_t* attention = nullptr;  // the PC has something to look at from here on
};
extern Link machine_link;
// Machine time of one memory access, in ns.
constexpr int64_t kMemoryAccessNs = 60;

// The PC's bookkeeping once time has reached the attention mark: events
// due, the interrupt window, pacing, a stop.
void attend();
void check_attention();  // asserts the mark is not late (debug builds)

// An operation's cost: on the common path an addition and a comparison.
inline QV_EVERY_BYTE void charge(int64_t ns) {
#ifndef NDEBUG
  check_attention();
#endif
  if ((*machine_link.now += ns) >= *machine_link.attention) attend();
}

inline QV_EVERY_BYTE uint8_t read8(uint32_t lin) { return machine_link.memory[lin]; }
inline QV_EVERY_BYTE void write8(uint32_t lin, uint8_t v) {
  uint8_t& b = machine_link.memory[lin];
  // Only a real change of video memory counts: a loop that redraws the
  // same cells still looks idle.
  if (b != v) {
    b = v;
    if (lin - 0xA0000u < 0x20000u) ++*machine_link.video_changes;
  }
}
}  // namespace platform::detail

// One memory access each (a word or dword access is one per word).
inline QV_EVERY_BYTE uint8_t peekb(FarPtr p) {
  uint8_t v = platform::detail::read8(far_linear(p));
  platform::detail::charge(platform::detail::kMemoryAccessNs);
  return v;
}
inline QV_EVERY_BYTE void pokeb(FarPtr p, uint8_t v) {
  platform::detail::write8(far_linear(p), v);
  platform::detail::charge(platform::detail::kMemoryAccessNs);
}
// Word and dword accesses wrap inside the segment like the CPU's.
inline QV_EVERY_BYTE uint16_t peekw(FarPtr p) {
  uint16_t v = uint16_t(platform::detail::read8(far_linear(p)) | (platform::detail::read8(far_linear(p + 1)) << 8));
  platform::detail::charge(platform::detail::kMemoryAccessNs);
  return v;
}
inline QV_EVERY_BYTE void pokew(FarPtr p, uint16_t v) {
  platform::detail::write8(far_linear(p), uint8_t(v));
  platform::detail::write8(far_linear(p + 1), uint8_t(v >> 8));
  platform::detail::charge(platform::detail::kMemoryAccessNs);
}
inline uint32_t peekd(FarPtr p) { return peekw(p) | (uint32_t(peekw(p + 2)) << 16); }
inline void poked(FarPtr p, uint32_t v) {
  pokew(p, uint16_t(v));
  pokew(p + 2, uint16_t(v >> 16));
}

inline QV_EVERY_BYTE FarPtr::ByteRef::operator uint8_t() const { return peekb(FarPtr{seg_, off_}); }
inline QV_EVERY_BYTE FarPtr::ByteRef& FarPtr::ByteRef::operator=(uint8_t v) {
  pokeb(FarPtr{seg_, off_}, v);
  return *this;
}

// Block moves, costed per byte like a REP MOVSB, charged as one operation
// at the end (an interrupt due meanwhile comes after the move).
void far_copy(FarPtr dst, FarPtr src, uint16_t count);
void far_fill(FarPtr dst, uint8_t value, uint16_t count);
void far_from_near(FarPtr dst, const void* src, uint16_t count);
void far_to_near(void* dst, FarPtr src, uint16_t count);

// ---- many accesses at once ----------------------------------------------
//
// A loop that makes many memory accesses (a mixer's voice loop) may make
// them in batches, without the bookkeeping of each one:
//
//   uint32_t room = far_batch(left);      // 1..left accesses may go now
//   ... up to `room` accesses through far_peekb_raw / far_pokeb_raw /
//       far_peekw_raw / far_pokew_raw, `made` of them ...
//   far_charge(made);                     // their time, and what fell due
//
// far_batch says how many accesses end before the PC has anything to look
// at (the next event, an interrupt it may take, its pacing, a stop), plus
// the one during which that time comes. Accesses made in such a batch and
// then charged give the same machine time, the same memory at every
// event and every interrupt at the same machine time as the same accesses
// made one by one with peekb/pokeb. Between far_batch and far_charge the
// loop calls nothing else of the platform. A batch of 1 is the one-by-one
// case: the loop should then make that one access and charge it.
inline QV_EVERY_BYTE uint32_t far_batch(uint32_t accesses) {
  using namespace platform::detail;
  int64_t ahead = *machine_link.attention - *machine_link.now;
  if (ahead <= kMemoryAccessNs) return accesses ? 1 : 0;
  // Accesses 1..n-1 end before the mark; the n-th may reach it.
  int64_t n = (ahead - 1) / kMemoryAccessNs + 1;
  return n < int64_t(accesses) ? uint32_t(n) : accesses;
}
inline QV_EVERY_BYTE void far_charge(uint32_t accesses) {
  if (accesses) platform::detail::charge(int64_t(accesses) * platform::detail::kMemoryAccessNs);
}
// One access each inside a batch: memory as peekb/pokeb/peekw/pokew see
// it, with no time charged.
inline QV_EVERY_BYTE uint8_t far_peekb_raw(FarPtr p) { return platform::detail::read8(far_linear(p)); }
inline QV_EVERY_BYTE void far_pokeb_raw(FarPtr p, uint8_t v) { platform::detail::write8(far_linear(p), v); }
inline QV_EVERY_BYTE uint16_t far_peekw_raw(FarPtr p) {
  return uint16_t(platform::detail::read8(far_linear(p)) | (platform::detail::read8(far_linear(p + 1)) << 8));
}
inline QV_EVERY_BYTE void far_pokew_raw(FarPtr p, uint16_t v) {
  platform::detail::write8(far_linear(p), uint8_t(v));
  platform::detail::write8(far_linear(p + 1), uint8_t(v >> 8));
}

// Spans: host pointers to a run of the PC's memory for the raw accesses
// of a batch, for loops that want plain pointer arithmetic. Each byte
// read or written through a span is one access of the batch, counted by
// the loop and charged with far_charge (a word, two bytes, is one access,
// as with peekw). A span is valid until the loop calls the platform again.
// Null when the `count` bytes from p do not lie one after another (they
// wrap at the segment's or the first megabyte's end); a span for writing
// is also null when it touches video memory, whose changes the machine
// counts: use the _raw accessors there.
inline QV_EVERY_BYTE const uint8_t* far_span_read(FarPtr p, uint32_t count) {
  uint32_t lin = far_linear(p);
  if (uint32_t(p.off) + count > 0x10000u || lin + count > 0x100000u) return nullptr;
  return platform::detail::machine_link.memory + lin;
}
inline QV_EVERY_BYTE uint8_t* far_span_write(FarPtr p, uint32_t count) {
  uint32_t lin = far_linear(p);
  if (uint32_t(p.off) + count > 0x10000u || lin + count > 0x100000u) return nullptr;
  if (lin < 0xC0000u && lin + count > 0xA0000u) return nullptr;
  return platform::detail::machine_link.memory + lin;
}

// Loops written once for both ways. The body takes an access object `a`
// and makes its accesses through it (a.peekb, a.pokeb, a.peekw, a.pokew);
// far_batched runs it `steps` times, each step making at most
// kMostPerStep accesses, in batches where it can (raw accesses, counted,
// charged together) and one charged access at a time where the machine
// has something to look at within a step. The body returns false to end
// the loop early.
struct FarRawAccess {
  uint32_t made = 0;
  QV_EVERY_BYTE uint8_t peekb(FarPtr p) {
    ++made;
    return far_peekb_raw(p);
  }
  QV_EVERY_BYTE void pokeb(FarPtr p, uint8_t v) {
    ++made;
    far_pokeb_raw(p, v);
  }
  QV_EVERY_BYTE uint16_t peekw(FarPtr p) {
    ++made;
    return far_peekw_raw(p);
  }
  QV_EVERY_BYTE void pokew(FarPtr p, uint16_t v) {
    ++made;
    far_pokew_raw(p, v);
  }
};
struct FarSingleAccess {
  uint8_t peekb(FarPtr p) { return ::peekb(p); }
  void pokeb(FarPtr p, uint8_t v) { ::pokeb(p, v); }
  uint16_t peekw(FarPtr p) { return ::peekw(p); }
  void pokew(FarPtr p, uint16_t v) { ::pokew(p, v); }
};
template <uint32_t kMostPerStep, class Body>
inline QV_EVERY_BYTE void far_batched(uint32_t steps, Body&& body) {
  static_assert(kMostPerStep > 0);
  uint32_t done = 0;
  while (done < steps) {
    uint32_t left = steps - done;
    uint32_t room = far_batch(left > 0xFFFFFFFFu / kMostPerStep ? 0xFFFFFFFFu : left * kMostPerStep);
    if (room < kMostPerStep) {
      FarSingleAccess a;
      ++done;
      if (!body(a)) return;
      continue;
    }
    FarRawAccess a;
    bool more = true;
    while (done < steps && a.made + kMostPerStep <= room) {
      ++done;
      if (!body(a)) {
        more = false;
        break;
      }
    }
    far_charge(a.made);
    if (!more) return;
  }
}

// A loop of `steps` steps of exactly kPerStep accesses each, in batches:
// run(first, count) makes steps first..first+count-1 with raw accesses or
// through spans (charged here afterwards); single(i) makes step i with
// peekb/pokeb/peekw/pokew where the machine has something to look at
// within a step.
template <uint32_t kPerStep, class Run, class Single>
inline QV_EVERY_BYTE void far_steps(uint32_t steps, Run&& run, Single&& single) {
  static_assert(kPerStep > 0);
  uint32_t done = 0;
  while (done < steps) {
    uint32_t left = steps - done;
    uint32_t room = far_batch(left > 0xFFFFFFFFu / kPerStep ? 0xFFFFFFFFu : left * kPerStep);
    uint32_t count = room / kPerStep;
    if (count == 0) {
      single(done);
      ++done;
      continue;
    }
    run(done, count);
    far_charge(count * kPerStep);
    done += count;
  }
}

// ---- ports and the interrupt flag ---------------------------------------

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
uint16_t inport(uint16_t port);
void outport(uint16_t port, uint16_t value);

// A delay loop on counter 0 of the system timer, as a DOS program writes
// one (count() being two reads of port 40h, low byte first):
//   uint32_t polls = 0;
//   while (polls < most && uint16_t(start - count()) < fall) ++polls;
// Returns polls. The same reads, machine time and interrupts as the loop
// written out; while port 40h is the timer's and nothing falls due, the
// machine works out where the loop ends instead of making every read.
uint32_t timer_poll(uint16_t start, uint16_t fall, uint32_t most);

void disable();  // CLI
void enable();   // STI: an interrupt window

// ---- interrupts ---------------------------------------------------------

// An interrupt or far routine of the program. Handlers end with IRET
// implicitly: the interrupt flag comes back as it was.
using InterruptHandler = void (*)();

// The far address at which a routine of the program can be found, to be
// stored in a vector. The same routine always has the same address.
FarPtr code_address(InterruptHandler routine);

// The vector table at 0:0, read and written directly.
FarPtr read_vector(uint8_t n);
void write_vector(uint8_t n, FarPtr handler);

// pushf; call far: chain to a handler found in a vector.
void call_far(FarPtr handler);

// INT n with the given registers; results come back in out (may be in).
void int86(int n, const Regs* in, Regs* out);
// INT 21h.
inline void intdos(const Regs* in, Regs* out) { int86(0x21, in, out); }

// A loop polling memory that an interrupt handler writes calls this once per
// pass: time may run on to the next interrupt instead of spinning the host.
void spin_wait_hint();

// ---- the program's own data segment in PC memory ------------------------

// The segment of the program's data area in conventional memory (after its
// PSP), where DOS transfer buffers and the small heap live.
uint16_t program_data_segment();
