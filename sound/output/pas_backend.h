// The Pro AudioSpectrum Plus / 16 back end: the card's own steps for the
// mixing-driver core over the pan mixer. 16-bit signed stereo, paced by the
// card's sample-rate timer, with its sample buffer counter raising the card
// interrupt; registers at their default numbers XOR the board's translation
// code (port XOR 388h).
#pragma once

#include <cstdint>

#include "sound/output/mixing_driver.h"

constexpr uint16_t kMinPasRateHz = 10000;
constexpr uint16_t kMaxPasRateHz = 44100;
constexpr uint32_t kPasTimerClockHz = 1193180;

extern const MixingCard kPasCard;

// The sample-rate timer's divisor for rate_hz: one timer period per sample
// of each channel, floor(1,193,180 / (2 x rate)).
uint16_t pas_rate_divisor(uint16_t rate_hz);
// The frames a second the card then plays, 1,193,180 / (2 x divisor),
// rounded: 22,946 for 22,222.
uint16_t pas_frame_rate(uint16_t rate_hz);

uint16_t pas_reset_card();
void pas_silence();
void pas_start_transfer();
void pas_card_handler();

// The driver of card type 3.
uint16_t pas_driver(uint16_t function, DriverRegs& regs);
