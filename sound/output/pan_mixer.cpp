// The pan mixer: 16.16 steps, 16-bit volume tables that double as the
// interpolation's product table, a left and a right row per voice from its
// pan position, saturating sums into signed stereo frames.
#include "sound/output/pan_mixer.h"

#include "sound/output/card_driver.h"
#include "sound/output/mix_ring.h"
#include "sound/player/ems_tracks.h"
#include "sound/player/play_state.h"
#include "sound/player/player_state.h"

const uint16_t pan_gain_left[16] = {256, 256, 256, 256, 248, 240, 232, 224, 208, 192, 176, 160, 128, 96, 64, 32};
const uint16_t pan_gain_right[16] = {32, 64, 96, 128, 160, 176, 192, 208, 224, 232, 240, 248, 256, 256, 256, 256};
const uint8_t default_pans[8] = {3, 12, 12, 3, 3, 12, 12, 3};

uint8_t pan_output_16 = 1;

namespace {

// The ring moves behind the tables when the block's segment modulo 1000h
// is above 800h: from there a ring at offset 0 would cross a DMA page.
constexpr MixBlockLayout kPanLayout = {kPanBlockParagraphs, kPanRegionBytes, 0x0801, 0x8000};
// 3,579,540 x 65,536: the Amiga clock figure the periods are counted in, 16.16.
constexpr uint64_t kPanStepClock = 234588733440ull;
constexpr uint16_t kVolumeRows = 64;
constexpr uint16_t kMaxStepWhole = 127;

inline int16_t saturate16(int32_t sum) {
  if (sum > 32767) return 32767;
  if (sum < -32768) return -32768;
  return int16_t(sum);
}

inline uint8_t saturate8(int sum) {
  if (sum > 127) return 0x7F;
  if (sum < -128) return 0x80;
  return uint8_t(sum);
}

// One frame's output: the left and the right 16-bit value, stored or added.
// 8-bit output keeps only their high bytes, left first, as one word.
inline void put_frame(FarPtr at, int16_t left, int16_t right, bool store) {
  if (pan_output_16) {
    if (store) {
      pokew(at, uint16_t(left));
      pokew(at + 2, uint16_t(right));
    } else {
      pokew(at, uint16_t(saturate16(int16_t(peekw(at)) + left)));
      pokew(at + 2, uint16_t(saturate16(int16_t(peekw(at + 2)) + right)));
    }
    return;
  }
  int left_high = left >> 8, right_high = right >> 8;
  if (store) {
    pokew(at, uint16_t(uint8_t(left_high) | (uint8_t(right_high) << 8)));
  } else {
    uint16_t both = peekw(at);
    uint8_t l = saturate8(int8_t(both) + left_high);
    uint8_t r = saturate8(int8_t(both >> 8) + right_high);
    pokew(at, uint16_t(l | (r << 8)));
  }
}

uint16_t volume_row(uint8_t volume, uint16_t gain) {
  uint32_t row = (uint32_t(volume) * music_level * gain) >> 16;
  // A volume above 64 would read past the tables.
  return uint16_t(row > kVolumeRows - 1 ? kVolumeRows - 1 : row);
}

// One music voice over `frames` frames from `out`. Voice 0 stores (zeros
// once it is silent); the others add.
void mix_voice(VoiceState& v, FarPtr out, uint16_t frames, bool store) {
  bool sounding = v.sample_segment != 0;
  if (!sounding && !store) return;

  // Fixed for the whole call.
  const uint8_t pan = v.pan & 0x0F;
  const FarPtr left_row =
      MK_FP(mix_block, uint16_t(volume_tables + volume_row(v.volume, pan_gain_left[pan]) * kPanRowBytes));
  const FarPtr right_row =
      MK_FP(mix_block, uint16_t(volume_tables + volume_row(v.volume, pan_gain_right[pan]) * kPanRowBytes));
  const FarPtr products = MK_FP(mix_block, volume_tables);
  uint16_t step_whole = uint16_t(v.step >> 16);
  // An integer step above 127 does not occur in the sequencer's ranges;
  // it is held there rather than wrapped.
  if (step_whole > kMaxStepWhole) step_whole = kMaxStepWhole;
  const uint16_t step_fraction = uint16_t(v.step);
  const bool interpolate = step_whole == 0;
  const FarPtr sample = MK_FP(v.sample_segment, 0);
  const uint16_t frame_bytes = pan_output_16 ? 4 : 2;

  // The position is kept wider than 16 bits so that a step past FFFFh
  // still meets the end test instead of wrapping to the sample's start.
  uint32_t position = v.position;
  uint16_t fraction = v.position_fraction;
  uint16_t end = v.end;

  for (uint16_t i = 0; i < frames; ++i) {
    FarPtr at = out + i * frame_bytes;
    if (sounding && (end == 0 || position + 1 >= end)) {
      if (v.loop_end != 0) {
        // The overshoot past the end is dropped; the fraction runs on.
        end = v.loop_end;
        position = v.loop_start;
      } else {
        sounding = false;
        v.sample_segment = 0;
      }
    }
    if (!sounding) {
      if (!store) break;
      put_frame(at, 0, 0, true);
      continue;
    }
    // s0 and the byte after it, in one word.
    uint16_t pair = peekw(sample + int(uint16_t(position)));
    int s0 = int8_t(pair), s1 = int8_t(pair >> 8);
    uint8_t value = uint8_t(s0);
    if (interpolate) {
      uint16_t g = fraction >> 10;
      if (g != 0) {
        // Row g holds d x (g + 1) x 2: s0 + d x (g + 1) / 32 is the high
        // byte of s0 x 256 + 4 x that entry.
        uint8_t d = uint8_t((s1 >> 1) - (s0 >> 1));
        uint16_t product = peekw(products + int(g * kPanRowBytes + d * 2));
        value = uint8_t(uint16_t(uint16_t(s0 << 8) + uint16_t(product << 2)) >> 8);
      }
    }
    int16_t left = int16_t(peekw(left_row + value * 2));
    int16_t right = int16_t(peekw(right_row + value * 2));
    put_frame(at, left, right, store);
    uint32_t sum = uint32_t(fraction) + step_fraction;
    fraction = uint16_t(sum);
    position += step_whole + (sum >> 16);
  }

  v.position = uint16_t(position);
  v.position_fraction = fraction;
  v.end = end;
}

// The sample effects are added here, after the music. No effect can be
// started yet, so nothing is added; the page map they would change is
// saved and put back all the same, with interrupts off so that no row
// reader of a nested tick takes the handle's save in between.
void mix_effect_voices(FarPtr, uint16_t) {
  disable();
  ems_map_save();
  ems_map_restore();
  enable();
}

// A tick that interrupted a mix still running: the running mix ends at
// mix_end; what is due beyond it becomes silence, in whole frames, so that
// the song's ticks go on while the output falls back.
void append_silence(uint16_t amount) {
  int32_t beyond = int32_t(amount) - int32_t(uint16_t(mix_end - write_pos));
  // Whole frames, not whole words: half a 16-bit frame would swap the sides
  // of everything mixed after it.
  uint16_t frame_bytes = pan_output_16 ? 4 : 2;
  beyond -= beyond % frame_bytes;
  if (beyond <= 0) return;
  FarPtr at = MK_FP(mix_block, mix_end);
  for (int32_t b = 0; b < beyond; b += 2) pokew(at + int(b), 0);
  mix_end = uint16_t(mix_end + beyond);
}

}  // namespace

bool allocate_pan_block() { return allocate_mix_block(kPanLayout); }

void build_pan_tables() {
  FarPtr table = MK_FP(mix_block, volume_tables);
  for (int b = 0; b < 256; ++b) pokew(table + b * 2, 0);
  for (int row = 1; row < kVolumeRows; ++row)
    for (int b = 0; b < 256; ++b) {
      int s = int8_t(b);
      pokew(table + (row * kPanRowBytes + b * 2), uint16_t(int16_t(s * (row + 1) * 2)));
    }
}

void pan_mix_setup(uint16_t rate_hz, uint8_t layout) {
  pan_output_16 = layout == OUTPUT_STEREO_S16 ? 1 : 0;
  // Pitches follow the frames the card really plays, which a rate divisor
  // may round away from the rate asked for.
  step_constant = uint32_t(kPanStepClock / output_frame_rate_hz);
  uint16_t per_tick = uint16_t(rate_hz / 50);
  ring_setup(uint16_t((pan_output_16 ? 4 : 2) * per_tick), uint16_t(32 * per_tick));
}

void pan_voices_ready() {
  for (int c = 0; c < kMaxChannels; ++c) mod_voices[c].pan = default_pans[c];
  pan_effect_enabled = 1;
}

void pan_mix_tick() {
  if (song_held())
    for (VoiceState& v : mod_voices) v.sample_segment = 0;

  uint16_t amount = ring_amount_due();
  if (mix_depth > 1) {
    append_silence(amount);
    return;
  }
  const uint16_t frame_bytes = pan_output_16 ? 4 : 2;
  uint16_t frames = amount / frame_bytes;
  if (frames < kPanMinFrames) return;

  FarPtr out = MK_FP(mix_block, write_pos);
  // Voice 0 writes every frame, so the mix's end is known before it runs:
  // a tick that nests in it appends its silence from there.
  mix_end = uint16_t(write_pos + frames * frame_bytes);
  int count = channel_count;
  if (count > kMaxChannels) count = kMaxChannels;
  if (count < 1) count = 1;
  for (int c = 0; c < count; ++c) mix_voice(mod_voices[c], out, frames, c == 0);
  mix_effect_voices(out, frames);
  ring_finish_mix();
}

// No sample effects on these cards yet.
const Mixer kPanMixer = {allocate_pan_block,
                         build_pan_tables,
                         pan_mix_setup,
                         pan_voices_ready,
                         pan_mix_tick,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};
