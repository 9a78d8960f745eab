// Sample effects on the pan mixer's drivers (Sound Blaster 16, Pro
// AudioSpectrum): eight voices taken in turn, each with its pan, mixed like
// a music voice at volume 64 at the effects level of the moment.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/setup/driver.h"

struct PanEffectVoice {
  uint16_t active;          // 0 = free, else the EMS page frame segment
  uint32_t store_position;  // linear offset in the effect store
  uint32_t step;            // 16.16
  uint16_t position_fraction;
  uint16_t remaining;  // bytes still to play
  uint8_t pan;         // 0..15
};
constexpr int kPanEffectVoices = 8;
extern PanEffectVoice pan_effect_voices[kPanEffectVoices];
extern uint8_t next_effect_voice;  // 0..7: the voice the next effect takes

// Driver functions 6, 7 and 8.
uint16_t pan_load_sample(DriverRegs& regs);
uint16_t pan_play_sample(DriverRegs& regs);
uint16_t pan_free_samples(DriverRegs& regs);

// Adds the playing effect voices to `frames` frames from `out`, after the
// music voices.
void pan_mix_effect_voices(FarPtr out, uint16_t frames);

// No effect voice playing and no effect store held, as after a fresh load
// of the driver.
void pan_forget_effects();
