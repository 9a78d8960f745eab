// Mask bits and end of interrupt on the two 8259 controllers.
#include "sound/hw/irq_lines.h"

#include "platform/platform.h"

// Changes one 8259 mask bit by reading the register, editing it and writing it back, and signals
// end of interrupt; IRQ 10 becomes bit 2 of the slave's mask.
void set_mask_bit(uint16_t mask_port, uint8_t bit, uint8_t masked) {
  uint8_t mask = inportb(mask_port);
  mask = uint8_t(masked ? (mask | (1 << bit)) : (mask & ~(1 << bit)));
  outportb(mask_port, mask);
}

void set_irq_masked(uint8_t irq, uint8_t masked) {
  if (irq < 8)
    set_mask_bit(kPicMasterMask, irq, masked);
  else
    set_mask_bit(kPicSlaveMask, uint8_t(irq - 8), masked);
}

void end_of_interrupt(uint8_t irq) {
  // A slave line interrupts through the master, so both controllers hold it in service.
  if (irq >= 8) outportb(kPicSlaveCommand, kEndOfInterrupt);
  outportb(kPicMasterCommand, kEndOfInterrupt);
}

void end_of_interrupt_both() {
  outportb(kPicSlaveCommand, kEndOfInterrupt);
  outportb(kPicMasterCommand, kEndOfInterrupt);
}
