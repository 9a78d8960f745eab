// The interrupt lines of a card as the two 8259 controllers of an AT see
// them: the vector of an IRQ, its mask bit, and the end of interrupt. Every
// back end and the detection driver go through these.
//
//   20h / A0h  command of the master / slave controller (20h = end of interrupt)
//   21h / A1h  mask of the master (IRQ 0-7) / slave (IRQ 8-15); bit set = masked
#pragma once

#include <cstdint>

constexpr uint16_t kPicMasterCommand = 0x20, kPicMasterMask = 0x21;
constexpr uint16_t kPicSlaveCommand = 0xA0, kPicSlaveMask = 0xA1;
constexpr uint8_t kEndOfInterrupt = 0x20;  // non-specific

// The ISA pin called IRQ 2 reaches the AT as IRQ 9; masking master input 2
// instead would shut off the whole second controller.
constexpr uint8_t bus_irq(uint8_t irq) { return irq == 2 ? 9 : irq; }

// The lines the machine needs for itself: IRQ 0 (the system timer), IRQ 1
// (the keyboard) and, when the tick clock runs from the real-time clock,
// IRQ 8. A card put on one would take that line's vector and mask, and the
// time of day, the keys or the music's own clock would stop. Drivers use the
// IRQ's low four bits, and so does this test.
constexpr bool irq_reserved(uint8_t irq, bool rtc_ticks) {
  uint8_t line = uint8_t(irq & 0x0F);
  return line == 0 || line == 1 || (rtc_ticks && line == 8);
}

// IRQ 0-7: vectors 08h-0Fh; IRQ 8-15: vectors 70h-77h.
constexpr uint8_t vector_of_irq(uint8_t irq) { return irq < 8 ? uint8_t(0x08 + irq) : uint8_t(0x70 + irq - 8); }

// Sets or clears the IRQ's bit in its controller's mask, keeping the others.
void set_irq_masked(uint8_t irq, uint8_t masked);
// Sets or clears one bit of a mask register (kPicMasterMask or kPicSlaveMask).
void set_mask_bit(uint16_t mask_port, uint8_t bit, uint8_t masked);

// End of interrupt for an IRQ: the slave first when the IRQ is 8 or more,
// then the master.
void end_of_interrupt(uint8_t irq);
// End of interrupt to both controllers, slave first, whatever the line.
void end_of_interrupt_both();
