// The 8-bit software mixer of the Sound Blaster back end: resamples the
// module's voices through volume tables and sums them, mono or in fixed
// left/right sides, into the DMA ring the card plays without pause.
#pragma once

#include <cstdint>

// Sizes inside the mix block (one DOS block holding the ring and the tables).
constexpr uint16_t kMixBlockParagraphs = 0x600;  // 24 KiB
constexpr uint16_t kRingRegionBytes = 0x2000;    // region_limit, from ring_start
constexpr uint16_t kVolumeRows = 64;

// ---- the mix block and ring (offsets within mix_block) ----
extern uint16_t mix_block;      // segment, 0 when not held
extern uint16_t volume_tables;  // offset of row 0; row r at + r * 256
extern uint16_t ring_start;
extern uint16_t ring_length;    // bytes the DMA controller cycles through
extern uint16_t write_pos;      // where the next mixed data goes
extern uint16_t mix_end;        // just after the latest mix
extern uint16_t ring_phys_low;  // low 16 bits of the ring's physical address, set by the back end
extern uint16_t tick_bytes;
extern uint16_t lead_bytes;
extern uint8_t mix_stereo;      // 0 mono, 1 stereo (Sound Blaster Pro)

// ---- volumes ----
extern uint8_t master_volume;
extern uint8_t music_volume;
extern uint8_t effects_volume;
extern uint8_t music_level;    // ((master + 1) x music) >> 8
extern uint8_t effects_level;  // ((master + 1) x effects) >> 8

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

// Takes the 24 KiB mix block from DOS (once; kept until free_mix_block) and
// places the ring so that it cannot cross a 64 KiB DMA page. False when DOS
// has no room.
bool allocate_mix_block();
void free_mix_block();

// Rows 0..63 of signed bytes: row r, column b = (signed b) x (r + 1) / 128.
void build_volume_tables();

// Sizes of the ring for output rate rate_hz, the step constant the
// sequencer divides by a period, and write_pos = mix_end = ring_start.
void mix_setup(uint16_t rate_hz, uint8_t stereo);

// Tops the ring up: one tick's worth while priming (play_state below 2),
// else up to lead_bytes ahead of the DMA read position. Starts the card's
// transfer on the tick that moves play_state from 1 to 2.
void mix_tick();

void set_volumes(uint8_t master, uint8_t music, uint8_t effects);
