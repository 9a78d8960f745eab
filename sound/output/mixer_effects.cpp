// Sample effects on the 8-bit mixer's driver: effects stored already halved
// and scaled to the effects level of their loading, four voices (two in
// mono) chosen by side, and their bytes added with saturation after the
// music.
#include "platform/platform.h"
#include "sound/output/card_driver.h"
#include "sound/output/mixer.h"
#include "sound/output/tick_clock.h"
#include "sound/player/effects.h"
#include "sound/player/ems.h"

namespace {

// When every voice a side may take is busy, these take turns being
// replaced: 1 and 0 for the left (and mono), 3 and 2 for the right. Each
// load_sample starts both turns again.
uint8_t left_turn = 1;
uint8_t right_turn = 3;

// floor(floor(s / 2) x (effects_level + 1) / 256) for the signed byte s.
uint8_t stored_byte(uint8_t byte) {
  int halved = int8_t(byte) >> 1;
  return uint8_t(int8_t((halved * (effects_level + 1)) >> 8));
}

int first_free(const uint8_t (&order)[4], int count) {
  for (int i = 0; i < count; ++i)
    if (effect_voices[order[i]].active == 0) return order[i];
  return -1;
}

int take_left_turn() {
  int voice = left_turn;
  left_turn ^= 1;
  return voice;
}

// Bit 7 of the placement byte picks the side in stereo; a side whose own
// voices are busy borrows a free one of the other side before it replaces
// one of its own.
int choose_voice(uint8_t placement) {
  static const uint8_t kMono[4] = {0, 1};
  static const uint8_t kLeft[4] = {0, 1, 2, 3};
  static const uint8_t kRight[4] = {2, 3, 0, 1};
  if (!mix_stereo) {
    int voice = first_free(kMono, 2);
    return voice >= 0 ? voice : take_left_turn();
  }
  if (!(placement & 0x80)) {
    int voice = first_free(kLeft, 4);
    return voice >= 0 ? voice : take_left_turn();
  }
  int voice = first_free(kRight, 4);
  if (voice >= 0) return voice;
  voice = right_turn;
  right_turn = right_turn == 3 ? 2 : 3;
  return voice;
}

// One voice over `samples` output samples of its side.
void mix_effect_voice(EffectVoice& v, FarPtr out, uint16_t samples, uint8_t side) {
  uint32_t position = v.store_position;
  EffectStoreReader store(position);
  uint8_t step_whole = uint8_t(v.step >> 8);
  uint8_t step_fraction = uint8_t(v.step);
  uint8_t fraction = v.position_fraction;
  int32_t remaining = v.remaining;
  for (uint16_t i = 0; i < samples; ++i) {
    int8_t value = store.byte(position);
    FarPtr at = out + mix8_sample_offset(i, mix_stereo, side);
    pokeb(at, uint8_t(mix8_saturate(int8_t(peekb(at)) + value)));
    uint16_t sum = uint16_t(fraction + step_fraction);
    fraction = uint8_t(sum);
    uint16_t advanced = uint16_t(step_whole + (sum >> 8));
    position += advanced;
    remaining -= advanced;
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

uint16_t mix8_load_sample(DriverRegs& r) {
  left_turn = 1;
  right_turn = 3;
  r.a = 0;
  // Loading maps the store into the frame from the foreground, which the
  // tick's effect mixing does too: not while music plays.
  if (hooks_installed || r.data == nullptr) return kSlotFailed;
  uint16_t handle = 0;
  uint16_t failed =
      effect_store_load(driver_pointer<const char>(r, r.d), uint8_t(r.c), kEffectStorePages8, stored_byte, &handle);
  r.a = handle;
  return failed;
}

uint16_t mix8_play_sample(DriverRegs& r) {
  if (music_mode & kModeEffectsOff) return kSlotDone;
  uint16_t frequency = r.c;
  if (frequency == 0 || effect_store_handle == 0) return kSlotDone;
  // A handle load_sample never gave, or an effect with no bytes, plays nothing.
  const EffectEntry* effect = effect_of_handle(r.b);
  if (effect == nullptr || effect->length == 0) return kSlotDone;
  uint32_t step = uint32_t(frequency) * 256 / output_frame_rate_hz;
  if (step == 0) return kSlotDone;
  if (step > 0xFFFF) step = 0xFFFF;
  int n = choose_voice(uint8_t(r.a));
  EffectVoice& v = effect_voices[n];
  disable();
  v.active = effect_store_frame;
  v.store_position = effect->place * 16;
  v.remaining = effect->length;
  v.position_fraction = 0;
  v.step = uint16_t(step);
  enable();
  return kSlotDone;
}

uint16_t mix8_free_samples(DriverRegs&) {
  disable();
  for (EffectVoice& v : effect_voices) v.active = 0;
  enable();
  effect_store_free();
  return kSlotDone;
}

void mix8_effect_voices(FarPtr out, uint16_t samples) {
  int mixed = mix_stereo ? kEffectVoices : 2;
  bool any = false;
  for (int n = 0; n < mixed; ++n) any = any || effect_voices[n].active != 0;
  if (!any || effect_store_handle == 0) return;
  // The foreground's mapping (and anything else the frame shows) comes back
  // as it was.
  ems_save_map(effect_store_handle);
  for (int n = 0; n < mixed; ++n)
    if (effect_voices[n].active != 0) mix_effect_voice(effect_voices[n], out, samples, n >= 2 ? 1 : 0);
  ems_restore_map(effect_store_handle);
}
