// The register block of a real-mode call (software interrupt or far
// routine), laid out as the DOS compilers' union REGS: word registers, or
// their byte halves; and the flag bits the program and the machine test.
// Both sides of the platform door agree on it; it depends on nothing.
#pragma once

#include <cstdint>

namespace x86 {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "register halves assume a little-endian host");

struct WordRegs {
  uint16_t ax, bx, cx, dx, si, di, bp, ds, es, flags;
};
struct ByteRegs {
  uint8_t al, ah, bl, bh, cl, ch, dl, dh;
};
union Regs {
  WordRegs x;
  ByteRegs h;
};

constexpr uint16_t kCarryFlag = 0x0001;
constexpr uint16_t kZeroFlag = 0x0040;
constexpr uint16_t kInterruptFlag = 0x0200;

}  // namespace x86
