// The Sound Blaster / Sound Blaster Pro back end: the card's own steps for
// the mixing-driver core (DSP reset and version, the SB Pro mixer, the rate,
// the DSP's 8-bit output and the card interrupt) over the 8-bit mixer.
#pragma once

#include <cstdint>

#include "sound/output/mixing_driver.h"

constexpr uint16_t kMinSbRateHz = 10000;
constexpr uint16_t kMaxSbRateHz = 22222;

// Settings taken by init beside the core's port, DMA, IRQ and rate.
extern uint8_t sb_pro;  // 1 = stereo output
// Card state.
extern uint8_t dsp_major;  // read at every reset; 1 before the first
extern uint8_t sb_stereo;  // set by the mixer set-up in sb_reset_card
extern uint8_t time_constant;

extern const MixingCard kSbCard;

// Each returns the failure flag (0 done, 1 failed).
uint16_t sb_reset_card();
void sb_silence();
void sb_start_transfer();
void sb_card_handler();
