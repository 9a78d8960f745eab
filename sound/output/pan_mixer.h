// The pan mixer of the Sound Blaster 16 and Pro AudioSpectrum back ends:
// every voice resampled at a 16.16 step, scaled through 16-bit volume tables
// by a left and a right row that its pan position chooses, and summed with
// saturation into signed stereo frames in the mix ring (mix_ring.h): 16-bit
// values, or only their high bytes for a card on an 8-bit DMA channel.
#pragma once

#include <cstdint>

#include "sound/output/mixing_driver.h"

// Sizes inside the mix block (one DOS block holding the ring and the tables).
constexpr uint16_t kPanBlockParagraphs = 0x1000;  // 64 KiB
constexpr uint16_t kPanRegionBytes = 0x8000;      // region_limit, from ring_start
constexpr uint16_t kPanRowBytes = 512;            // 256 signed 16-bit words
constexpr uint16_t kPanMinFrames = 64;            // a smaller amount waits for the next tick

// Gains by pan position 0..15 (256 = full).
extern const uint16_t pan_gain_left[16];
extern const uint16_t pan_gain_right[16];
// Pan positions of channels 0..7 at play.
extern const uint8_t default_pans[8];

extern uint8_t pan_output_16;  // 1: 16-bit frames; 0: the high bytes only

// The pan mixer as a mixing driver uses it.
extern const Mixer kPanMixer;

// Takes the 64 KiB mix block from DOS (once; kept until free_mix_block) and
// places the ring so that it cannot cross a 64 KiB DMA page. False when DOS
// has no room.
bool allocate_pan_block();

// Rows 0..63 of signed words: row 0 silence, row r, column b =
// (signed b) x (r + 1) x 2. Row g also gives the interpolation's products.
void build_pan_tables();

// Ring sizes for rate_hz and layout (OUTPUT_STEREO_S8 or OUTPUT_STEREO_S16),
// the step constant (16.16) for the output_frame_rate_hz the card really
// plays, write_pos = mix_end = ring_start.
void pan_mix_setup(uint16_t rate_hz, uint8_t layout);

// After the sequencer's reset: the default pan positions, and E8y may move them.
void pan_voices_ready();

// Tops the ring up; a tick that nests in another tick's work (mix_depth
// above 1) only appends silence after the running mix.
void pan_mix_tick();
