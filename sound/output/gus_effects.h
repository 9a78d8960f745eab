// Sample effects on the UltraSound: the effects in card memory behind the
// module's samples, played on card voices 8 to 23 (the module has 0 to 7),
// each faded out over the interrupts before its end.
#pragma once

#include <cstdint>

#include "sound/setup/driver.h"

constexpr uint8_t kGusFirstEffectVoice = 8;
constexpr uint8_t kGusEffectVoices = 16;
// Interrupts of the fade and how long before the end it starts.
constexpr int32_t kGusFadeInterrupts = 256;
constexpr int32_t kGusFadeLead = 64;

// Per effect voice, in timer interrupts: above 0 counting down to the
// fade's start, below 0 counting up through the fade, 0 idle. Kept 32
// bits wide: a long effect at a low frequency lasts more interrupts than
// 15 bits hold.
extern int32_t gus_fade_countdown[kGusEffectVoices];
extern uint8_t gus_next_effect_voice;  // 8..23

// Driver functions 6, 7 and 8.
uint16_t gus_load_sample(DriverRegs& regs);
uint16_t gus_play_sample(DriverRegs& regs);
uint16_t gus_free_samples(DriverRegs& regs);

// On every timer interrupt while the card plays: the fades.
void gus_effect_fade();

// The effects are gone with the card memory that held them (release, a
// new module) and at a program's start.
void gus_effects_forget();
