// Pan-mixer sample effects: stored as loaded (signed), each frame scaled
// through the volume tables by the rows a music voice at volume 64 would
// get at the effects level and the voice's pan, added with saturation.
#include "sound/output/pan_effects.h"

#include "sound/output/card_driver.h"
#include "sound/output/mix_ring.h"
#include "sound/output/pan_mixer.h"
#include "sound/output/tick_clock.h"
#include "sound/player/effects.h"
#include "sound/player/ems.h"
#include "sound/player/ems_tracks.h"

PanEffectVoice pan_effect_voices[kPanEffectVoices];
uint8_t next_effect_voice = 0;

namespace {

constexpr uint32_t kFullVolume = 64;

int16_t saturate16(int32_t sum) {
  if (sum > 32767) return 32767;
  if (sum < -32768) return -32768;
  return int16_t(sum);
}

uint8_t saturate8(int sum) {
  if (sum > 127) return 0x7F;
  if (sum < -128) return 0x80;
  return uint8_t(sum);
}

// Adds one frame to the output: the two 16-bit values with saturation, or
// on 8-bit output their high bytes, left first, as one word.
void add_frame(FarPtr at, int16_t left, int16_t right) {
  if (pan_output_16) {
    pokew(at, uint16_t(saturate16(int16_t(peekw(at)) + left)));
    pokew(at + 2, uint16_t(saturate16(int16_t(peekw(at + 2)) + right)));
    return;
  }
  uint16_t both = peekw(at);
  uint8_t l = saturate8(int8_t(both) + (left >> 8));
  uint8_t r = saturate8(int8_t(both >> 8) + (right >> 8));
  pokew(at, uint16_t(l | (r << 8)));
}
constexpr uint16_t kVolumeRows = 64;

FarPtr effect_row(uint16_t gain) {
  uint32_t row = (kFullVolume * effects_level * gain) >> 16;
  if (row > kVolumeRows - 1) row = kVolumeRows - 1;
  return MK_FP(mix_block, uint16_t(volume_tables + row * kPanRowBytes));
}

void mix_effect_voice(PanEffectVoice& v, FarPtr out, uint16_t frames) {
  const uint8_t pan = v.pan & 0x0F;
  const FarPtr left_row = effect_row(pan_gain_left[pan]);
  const FarPtr right_row = effect_row(pan_gain_right[pan]);
  const uint16_t frame_bytes = pan_output_16 ? 4 : 2;
  const uint16_t step_whole = uint16_t(v.step >> 16);
  const uint16_t step_fraction = uint16_t(v.step);
  uint32_t position = v.store_position;
  uint16_t fraction = v.position_fraction;
  int32_t remaining = v.remaining;
  EffectStoreReader store(position);
  for (uint16_t i = 0; i < frames; ++i) {
    uint8_t value = uint8_t(store.byte(position));
    add_frame(out + i * frame_bytes, int16_t(peekw(left_row + value * 2)), int16_t(peekw(right_row + value * 2)));
    uint32_t sum = uint32_t(fraction) + step_fraction;
    fraction = uint16_t(sum);
    uint32_t advanced = step_whole + (sum >> 16);
    position += advanced;
    remaining -= int32_t(advanced);
    if (remaining <= 0) {
      v.active = 0;
      remaining = 0;
      break;
    }
  }
  v.store_position = position;
  v.position_fraction = fraction;
  v.remaining = uint16_t(remaining);
}

}  // namespace

uint16_t pan_load_sample(DriverRegs& r) {
  r.a = 0;
  // Loading maps the store into the frame from the foreground, which the
  // tick's effect mixing does too: not while music plays.
  if (hooks_installed || r.data == nullptr) return kSlotFailed;
  uint16_t handle = 0;
  uint16_t failed =
      effect_store_load(driver_pointer<const char>(r, r.d), uint8_t(r.c), kEffectStorePagesPan, nullptr, &handle);
  r.a = handle;
  return failed;
}

uint16_t pan_play_sample(DriverRegs& r) {
  if (music_mode & kModeEffectsOff) return kSlotDone;
  uint16_t frequency = r.c;
  if (frequency == 0 || effect_store_handle == 0) return kSlotDone;
  // A handle load_sample never gave, or an effect with no bytes, plays nothing.
  const EffectEntry* effect = effect_of_handle(r.b);
  if (effect == nullptr || effect->length == 0) return kSlotDone;
  uint32_t step = uint32_t((uint64_t(frequency) << 16) / output_frame_rate_hz);
  if (step == 0) return kSlotDone;
  // Whatever plays on the voice in turn gives way.
  PanEffectVoice& v = pan_effect_voices[next_effect_voice];
  disable();
  v.active = effect_store_frame;
  v.store_position = effect->place * 16;
  v.remaining = effect->length;
  v.position_fraction = 0;
  v.step = step;
  v.pan = uint8_t((r.a & 0xFF) >> 4);
  enable();
  next_effect_voice = uint8_t((next_effect_voice + 1) % kPanEffectVoices);
  return kSlotDone;
}

uint16_t pan_free_samples(DriverRegs&) {
  disable();
  for (PanEffectVoice& v : pan_effect_voices) v.active = 0;
  enable();
  effect_store_free();
  return kSlotDone;
}

void pan_mix_effect_voices(FarPtr out, uint16_t frames) {
  // The page map is saved and put back on every call. Without a store,
  // under the tracks' handle, with interrupts off so that no row reader of
  // a nested tick takes that handle's save in between.
  if (effect_store_handle == 0) {
    disable();
    ems_map_save();
    ems_map_restore();
    enable();
    return;
  }
  // With one, under the store's own handle: a nested tick's row reader
  // saves and puts back the map under the tracks' handle meanwhile, and
  // leaves the effect window as it found it.
  ems_save_map(effect_store_handle);
  for (PanEffectVoice& v : pan_effect_voices)
    if (v.active != 0) mix_effect_voice(v, out, frames);
  ems_restore_map(effect_store_handle);
}

void pan_forget_effects() {
  for (PanEffectVoice& v : pan_effect_voices) v = PanEffectVoice{};
  next_effect_voice = 0;
  effect_store_forget();
}
