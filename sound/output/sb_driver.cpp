// The driver of card type 1 (Sound Blaster / Sound Blaster Pro): its
// function table and the entry the call layer reaches it through.
#include "sound/output/mixer.h"
#include "sound/output/sb_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"
#include "sound/setup/driver.h"

uint16_t sb_driver(uint16_t function, DriverRegs& regs);

namespace {

constexpr uint16_t kFailed = 1;
constexpr uint16_t kDone = 0;

SoundConfig sb_config;

uint16_t no_function(DriverRegs&) { return kFailed; }

// What a freshly loaded driver holds. Runs in the same process (the tests,
// the key-script harness) must not inherit blocks or hooks of a machine
// that is gone; an init under its own live hooks changes settings only.
void start_fresh() {
  if (clock_hooks_live()) return;
  forget_clock_hooks();
  play_state = 0;
  mix_block = 0;
  ring_start = write_pos = mix_end = 0;
  dsp_major = 1;
  sb_stereo = 0;
  for (EffectVoice& v : effect_voices) v = EffectVoice{};
}

uint16_t init(DriverRegs& r) {
  if (r.c != kDriverSignature || r.data == nullptr) return kFailed;
  start_fresh();
  sb_config = *driver_pointer<const SoundConfig>(r, r.b);
  sb_port = sb_config.port;
  sb_dma = sb_config.dma & 7;
  sb_irq = sb_config.irq & 0x0F;
  sb_rate_hz = sb_config.sample_rate;
  sb_pro = sb_config.sb_pro & 1;
  clock_source = sb_config.system_compatibility & 1;
  start_position = sb_config.start_position & 0x7F;
  restart_position = sb_config.restart_position;
  music_mode = sb_config.music_mode & 3;
  set_volumes(sb_config.master_volume, sb_config.music_volume, sb_config.effects_volume);
  return kDone;
}

uint16_t load(DriverRegs& r) {
  // The loader must not run under a playing song.
  if (hooks_installed || r.data == nullptr) return kFailed;
  if (load_module(driver_pointer<const char>(r, r.d), allocate_mix_block) != 0) {
    r.a = load_dos_error;
    return kFailed;
  }
  return kDone;
}

uint16_t play(DriverRegs&) { return sb_play(); }

uint16_t stop(DriverRegs&) {
  sb_stop();
  return kDone;
}

uint16_t release(DriverRegs&) {
  sb_release();
  return kDone;
}

// Sample effects are not offered yet: nothing loads, nothing plays.
uint16_t load_sample(DriverRegs& r) {
  r.a = 0;
  return kFailed;
}
uint16_t play_sample(DriverRegs&) { return kDone; }
uint16_t free_samples(DriverRegs&) { return kDone; }

uint16_t set_rate(DriverRegs& r) {
  sb_set_rate(r.a);
  return kDone;
}

uint16_t get_volumes(DriverRegs& r) {
  r.a = master_volume;
  r.b = uint16_t((effects_volume << 8) | music_volume);
  return kDone;
}

uint16_t put_volumes(DriverRegs& r) {
  set_volumes(uint8_t(r.a), uint8_t(r.b), uint8_t(r.b >> 8));
  return kDone;
}

uint16_t put_restart(DriverRegs& r) {
  set_restart(uint8_t(r.a));
  return kDone;
}

uint16_t position(DriverRegs& r) {
  r.a = get_position() & 0x7F;
  return kDone;
}

uint16_t put_position(DriverRegs& r) {
  set_position(uint8_t(r.a & 0x7F));
  return kDone;
}

uint16_t get_mode(DriverRegs& r) {
  r.a = music_mode & 3;
  return kDone;
}

uint16_t set_mode(DriverRegs& r) {
  music_mode = uint8_t(r.a & 3);
  return kDone;
}

uint16_t silence(DriverRegs&) {
  sb_silence();
  return kDone;
}

uint16_t reset_card(DriverRegs&) { return sb_reset_card(); }

// Slot 0 stands for the entry itself; this driver detects nothing.
const DriverFunction sb_functions[kDriverSlots] = {
    no_function, init,        load,       play,         stop,     release,  load_sample,
    play_sample, free_samples, set_rate,  get_volumes,  put_volumes, put_restart, position,
    put_position, get_mode,   set_mode,   silence,      reset_card,
};

}  // namespace

uint16_t sb_driver(uint16_t function, DriverRegs& regs) {
  // The call layer passes only numbers of the table; anything else must
  // not run whatever lies beyond it.
  if (function >= kDriverSlots) return kFailed;
  return dispatch_driver(sb_functions, function, regs);
}
