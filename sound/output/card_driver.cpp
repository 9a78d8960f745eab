// The card-independent parts of every card driver.
#include "sound/output/card_driver.h"

#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"

// Keeps the volumes and music mode that card drivers share and offers them through driver table
// slots. Slots exchange values in DriverRegs and return only done or failed. Start-up settings,
// the reset and the volume slot all go through set_volumes, which keeps the two derived levels in
// step with the three volumes.
uint8_t master_volume = 255;
uint8_t music_volume = 255;
uint8_t effects_volume = 255;
uint8_t music_level = 255;
uint8_t effects_level = 255;
uint8_t music_mode = 0;

bool sequencer_song_ended() { return play_state == PLAY_ENDED; }
bool (*song_has_ended)() = sequencer_song_ended;

void set_volumes(uint8_t master, uint8_t music, uint8_t effects) {
  master_volume = master;
  music_volume = music;
  effects_volume = effects;
  // The + 1 makes a full master change nothing: 255 with music 200 gives (256 * 200) >> 8 = 200.
  // Master 0 still gives 0, as 255 >> 8 is 0.
  music_level = uint8_t(((master + 1) * music) >> 8);
  effects_level = uint8_t(((master + 1) * effects) >> 8);
}

void reset_card_driver_state() {
  set_volumes(255, 255, 255);
  music_mode = 0;
  // The pointer may still name the end test of a driver used earlier.
  song_has_ended = sequencer_song_ended;
}

void take_common_settings(const SoundConfig& config) {
  clock_source = config.system_compatibility & 1;
  start_position = config.start_position & 0x7F;
  restart_position = config.restart_position;
  music_mode = config.music_mode & 3;
  set_volumes(config.master_volume, config.music_volume, config.effects_volume);
}

uint16_t slot_none(DriverRegs&) { return kSlotFailed; }

// Sample effects are not offered yet: nothing loads, nothing plays.
uint16_t slot_load_sample(DriverRegs& r) {
  r.a = 0;
  return kSlotFailed;
}
uint16_t slot_play_sample(DriverRegs&) { return kSlotDone; }
uint16_t slot_free_samples(DriverRegs&) { return kSlotDone; }

uint16_t slot_get_volumes(DriverRegs& r) {
  r.a = master_volume;
  r.b = uint16_t((effects_volume << 8) | music_volume);
  return kSlotDone;
}

uint16_t slot_set_volumes(DriverRegs& r) {
  // Music is the low byte of b and effects the high one, as slot_get_volumes packs them: 80FFh
  // means effects 128, music 255.
  set_volumes(uint8_t(r.a), uint8_t(r.b), uint8_t(r.b >> 8));
  return kSlotDone;
}

uint16_t slot_set_restart(DriverRegs& r) {
  set_restart(uint8_t(r.a));
  return kSlotDone;
}

uint16_t slot_get_position(DriverRegs& r) {
  r.a = get_position() & 0x7F;
  r.b = positions_started;
  return kSlotDone;
}

uint16_t slot_set_position(DriverRegs& r) {
  set_position(uint8_t(r.a & 0x7F));
  return kSlotDone;
}

uint16_t slot_get_mode(DriverRegs& r) {
  r.a = music_mode & 3;
  r.b = song_has_ended() ? 1 : 0;
  return kSlotDone;
}

uint16_t slot_set_mode(DriverRegs& r) {
  music_mode = uint8_t(r.a & 3);
  return kSlotDone;
}
