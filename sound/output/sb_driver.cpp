// The driver of card type 1 (Sound Blaster / Sound Blaster Pro): the
// mixing-driver core over the Sound Blaster's own steps.
#include "sound/output/sb_backend.h"

uint16_t sb_driver(uint16_t function, DriverRegs& regs) { return mixing_driver_entry(kSbCard, function, regs); }
