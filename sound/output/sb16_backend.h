// The Sound Blaster 16 / AWE32 back end: the card's own steps for the
// mixing-driver core over the pan mixer. Signed stereo through the DSP's
// version-4 commands: 16-bit frames on DMA channels 5-7, their high bytes
// on channels 0-3; the SB16 mixer muted while the DSP resets.
#pragma once

#include <cstdint>

#include "sound/output/mixing_driver.h"

constexpr uint16_t kMinSb16RateHz = 10000;
constexpr uint16_t kMaxSb16RateHz = 44100;

extern const MixingCard kSb16Card;

// Each returns the failure flag (0 done, 1 failed).
uint16_t sb16_reset_card();
void sb16_silence();
void sb16_start_transfer();
void sb16_card_handler();

// The driver of card type 2.
uint16_t sb16_driver(uint16_t function, DriverRegs& regs);
