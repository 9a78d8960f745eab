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

// A one-shot sample effect mixed over the music: mono uses voices 0 and 1,
// stereo 0 and 1 on the left and 2 and 3 on the right. Nothing starts them
// yet; the mixer already leaves their place in every call.
struct EffectVoice {
  uint16_t active;           // 0 = free, else the EMS page frame segment
  uint32_t store_position;   // linear offset in the effect store
  uint16_t step;             // 8.8
  uint8_t position_fraction;
  uint16_t remaining;        // bytes still to play
};
constexpr int kEffectVoices = 4;
extern EffectVoice effect_voices[kEffectVoices];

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

// No effect voice playing and mono, as after a fresh load of the driver.
void forget_effect_voices();
