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
  FarPtr& operator+=(int n) { off = uint16_t(off + n); return *this; }
  bool operator==(const FarPtr&) const = default;
  bool is_null() const { return seg == 0 && off == 0; }
};

inline FarPtr MK_FP(uint16_t seg, uint16_t off) { return FarPtr{seg, off}; }
inline uint16_t FP_SEG(FarPtr p) { return p.seg; }
inline uint16_t FP_OFF(FarPtr p) { return p.off; }
inline uint32_t far_linear(FarPtr p) { return ((uint32_t(p.seg) << 4) + p.off) & 0xFFFFF; }

uint8_t peekb(FarPtr p);
void pokeb(FarPtr p, uint8_t v);
uint16_t peekw(FarPtr p);
void pokew(FarPtr p, uint16_t v);
uint32_t peekd(FarPtr p);
void poked(FarPtr p, uint32_t v);

// Block moves, costed per byte like a REP MOVSB.
void far_copy(FarPtr dst, FarPtr src, uint16_t count);
void far_fill(FarPtr dst, uint8_t value, uint16_t count);
void far_from_near(FarPtr dst, const void* src, uint16_t count);
void far_to_near(void* dst, FarPtr src, uint16_t count);

// ---- ports and the interrupt flag ---------------------------------------

uint8_t inportb(uint16_t port);
void outportb(uint16_t port, uint8_t value);
uint16_t inport(uint16_t port);
void outport(uint16_t port, uint16_t value);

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
