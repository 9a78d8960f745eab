// The driver of card type 4 (UltraSound / UltraSound MAX): its function
// table and the entry the call layer reaches it through.
#include "sound/output/card_driver.h"
#include "sound/output/gus_backend.h"
#include "sound/output/gus_effects.h"
#include "sound/output/tick_clock.h"
#include "sound/player/gus_voice.h"
#include "sound/player/play_state.h"
#include "sound/setup/driver.h"

uint16_t gus_driver(uint16_t function, DriverRegs& regs);

namespace {

constexpr uint16_t kCodecOffset = 0x10C;

bool gus_song_ended() { return gus_song.play_state == GUS_SONG_ENDED; }

uint16_t init(DriverRegs& r) {
  if (r.c != kDriverSignature || r.data == nullptr) return kSlotFailed;
  const SoundConfig& config = *driver_pointer<const SoundConfig>(r, r.b);
  take_common_settings(config);
  gus_port = config.port;
  gus_dma = config.dma & 7;
  gus_start_position = config.start_position & 0x7F;
  gus_restart_position = config.restart_position;
  codec_port = uint16_t(gus_port + kCodecOffset);
  gus_scan_codec_port();
  gus_reset_card_hook = gus_reset_card;
  song_has_ended = gus_song_ended;
  return kSlotDone;
}

uint16_t load(DriverRegs& r) {
  // The loader must not run under a playing song.
  if (hooks_installed || r.data == nullptr) return kSlotFailed;
  gus_reset_card_hook = gus_reset_card;
  // The module's samples go where earlier effects were.
  gus_effects_forget();
  if (gus_load_module(driver_pointer<const char>(r, r.d)) != 0) {
    r.a = gus_load_dos_error;
    return kSlotFailed;
  }
  return kSlotDone;
}

uint16_t play(DriverRegs&) { return gus_play(); }

uint16_t stop(DriverRegs&) {
  gus_stop();
  return kSlotDone;
}

uint16_t release(DriverRegs&) {
  gus_release();
  return kSlotDone;
}

// The card's rate follows its voice count; there is nothing to set.
uint16_t set_rate(DriverRegs&) { return kSlotDone; }

uint16_t put_restart(DriverRegs& r) {
  gus_set_restart(uint8_t(r.a));
  return kSlotDone;
}

uint16_t position(DriverRegs& r) {
  r.a = gus_get_position() & 0x7F;
  r.b = positions_started;
  return kSlotDone;
}

uint16_t put_position(DriverRegs& r) {
  gus_set_position(uint8_t(r.a & 0x7F));  // holds the timer interrupt off itself
  return kSlotDone;
}

uint16_t silence(DriverRegs&) {
  gus_silence();
  return kSlotDone;
}

uint16_t reset_card(DriverRegs&) {
  gus_reset_card();
  return kSlotDone;
}

const DriverFunction gus_functions[kDriverSlots] = {
    slot_none,
    init,
    load,
    play,
    stop,
    release,
    gus_load_sample,
    gus_play_sample,
    gus_free_samples,
    set_rate,
    slot_get_volumes,
    slot_set_volumes,
    put_restart,
    position,
    put_position,
    slot_get_mode,
    slot_set_mode,
    silence,
    reset_card,
};

}  // namespace

uint16_t gus_driver(uint16_t function, DriverRegs& regs) {
  // The call layer passes only numbers of the table; anything else must
  // not run whatever lies beyond it.
  if (function >= kDriverSlots) return kSlotFailed;
  return dispatch_driver(gus_functions, function, regs);
}
