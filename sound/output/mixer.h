// The 8-bit software mixer: resamples the module's voices through volume
// tables and sums them, mono or in fixed left/right sides, into the mix
// ring (mix_ring.h) the card plays without pause. Unsigned 8-bit output.
#pragma once

#include <cstdint>

#include "sound/output/card_driver.h"
#include "sound/output/mix_ring.h"
#include "sound/output/mixing_driver.h"

// Sizes inside the mix block (one DOS block holding the ring and the tables).
constexpr uint16_t kMixBlockParagraphs = 0x600;  // 24 KiB
constexpr uint16_t kRingRegionBytes = 0x2000;    // region_limit, from ring_start
constexpr uint16_t kVolumeRows = 64;

extern uint8_t mix_stereo;  // 0 mono, 1 stereo (fixed sides)

// A one-shot sample effect mixed over the music, from the effect store
// (sound/player/effects.h): mono uses voices 0 and 1, stereo 0 and 1 on the
// left and 2 and 3 on the right.
struct EffectVoice {
  uint16_t active;          // 0 = free, else the EMS page frame segment
  uint32_t store_position;  // linear offset in the effect store
  uint16_t step;            // 8.8
  uint8_t position_fraction;
  uint16_t remaining;  // bytes still to play
};
constexpr int kEffectVoices = 4;
extern EffectVoice effect_voices[kEffectVoices];

// Output byte of the i-th sample a voice writes in one call, from the
// call's first byte. Stereo: two samples of one side per 4-byte group,
// left voices in bytes 0-1, right voices in bytes 2-3.
inline uint16_t mix8_sample_offset(uint16_t i, uint8_t stereo, uint8_t side) {
  if (!stereo) return i;
  return uint16_t((i >> 1) * 4 + side * 2 + (i & 1));
}

inline int8_t mix8_saturate(int sum) {
  if (sum > 127) return 127;
  if (sum < -128) return -128;
  return int8_t(sum);
}

// The 8-bit mixer as a mixing driver uses it.
extern const Mixer kMixer8;

// Takes the 24 KiB mix block from DOS (once; kept until free_mix_block) and
// places the ring so that it cannot cross a 64 KiB DMA page. False when DOS
// has no room.
bool allocate_mix8_block();

// Rows 0..63 of signed bytes: row r, column b = (signed b) x (r + 1) / 128.
void build_volume_tables();

// Sizes of the ring for output rate rate_hz, the step constant the
// sequencer divides by a period, and write_pos = mix_end = ring_start.
// layout: OUTPUT_MONO_U8 or OUTPUT_STEREO_U8.
void mix_setup(uint16_t rate_hz, uint8_t layout);

// Tops the ring up: one tick's worth while priming, else up to lead_bytes
// ahead of the DMA read position. The tick that ends the priming starts the
// card's transfer (through the mixing driver).
void mix_tick();

// No effect voice playing, no effect store held, and mono, as after a
// fresh load of the driver.
void forget_effect_voices();

// Sample effects of the 8-bit mixer's driver (mixer_effects.cpp): driver
// functions 6, 7 and 8, and the playing effect voices added to `samples`
// signed samples per side from `out`, after the music and before the
// conversion for the card.
uint16_t mix8_load_sample(DriverRegs& regs);
uint16_t mix8_play_sample(DriverRegs& regs);
uint16_t mix8_free_samples(DriverRegs& regs);
void mix8_effect_voices(FarPtr out, uint16_t samples);
