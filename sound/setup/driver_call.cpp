// Routing of driver calls by card type, the call layer's packing of
// arguments, and starting and stopping the music.
#include "sound/setup/driver.h"
#include "sound/setup/music.h"

// Routes each call by card type: driver_call looks up an entry in driver_entries, packs four
// 16-bit arguments and a data pointer into a DriverRegs, and hands back a and b as the driver left
// them. The sound_ wrappers settle which argument travels in which register and unpack the
// results. Except for sound_detect, they return the failure flag, 0 for success. music_start and
// music_stop drive the configured card through them and share driver_result and music_running, so
// what the stop does depends on how the start went.
uint16_t detect_driver(uint16_t function, DriverRegs& regs);
uint16_t sb_driver(uint16_t function, DriverRegs& regs);
uint16_t sb16_driver(uint16_t function, DriverRegs& regs);
uint16_t pas_driver(uint16_t function, DriverRegs& regs);
uint16_t gus_driver(uint16_t function, DriverRegs& regs);

// Indexed by card type. Slot 0 runs detection whatever the function number and writes through the
// data pointer, so a call to it must carry a SoundConfig.
DriverEntry driver_entries[5] = {detect_driver, sb_driver, sb16_driver, pas_driver, gus_driver};

uint16_t driver_result = 0;
uint16_t driver_signature = 0;
uint16_t music_running = 0;

// Type -1 becomes 65535 here and fails. An early return leaves the results unwritten, which is why
// the wrappers start theirs at 0.
uint16_t driver_call(int16_t card, uint16_t function, uint16_t a, uint16_t b, uint16_t c, uint16_t d, const void* data,
                     uint16_t* result_a, uint16_t* result_b) {
  // Compared unsigned: a negative type from a damaged file reaches nothing.
  if (uint16_t(card) > 4) return 1;
  DriverEntry entry = driver_entries[card];
  if (!entry) return 1;
  DriverRegs regs{a, b, c, d, data};
  uint16_t failed = entry(function, regs) ? 1 : 0;
  // Copied on failure too; either result pointer may be null.
  if (result_a) *result_a = regs.a;
  if (result_b) *result_b = regs.b;
  return failed;
}

// The failure flag can be dropped, as a returned card type of 0 already says that nothing was
// found.
uint16_t sound_detect(SoundConfig* config) {
  uint16_t a = 0;
  driver_call(CARD_NONE, DRV_DETECT, 0, 0, 0, 0, config, &a, nullptr);
  return a;
}

uint16_t sound_init(int16_t card, uint16_t signature, const SoundConfig* config) {
  return driver_call(card, DRV_INIT, 0, 0, signature, 0, config, nullptr, nullptr);
}

uint16_t sound_load_module(int16_t card, const char* file_name) {
  return driver_call(card, DRV_LOAD_MODULE, 0, 0, 0, 0, file_name, nullptr, nullptr);
}

uint16_t sound_play(int16_t card) { return driver_call(card, DRV_PLAY, 0, 0, 0, 0, nullptr, nullptr, nullptr); }
uint16_t sound_stop(int16_t card) { return driver_call(card, DRV_STOP, 0, 0, 0, 0, nullptr, nullptr, nullptr); }
uint16_t sound_release(int16_t card) { return driver_call(card, DRV_RELEASE, 0, 0, 0, 0, nullptr, nullptr, nullptr); }
uint16_t sound_free_samples(int16_t card) {
  return driver_call(card, DRV_FREE_SAMPLES, 0, 0, 0, 0, nullptr, nullptr, nullptr);
}

// Only bit 7 of flags reaches the driver: 0x181 arrives as 0x80.
uint16_t sound_load_sample(int16_t card, const char* file_name, uint16_t flags, uint16_t* handle) {
  uint16_t a = 0;
  uint16_t failed = driver_call(card, DRV_LOAD_SAMPLE, 0, 0, flags & 0x80, 0, file_name, &a, nullptr);
  if (handle) *handle = a;
  return failed;
}

uint16_t sound_play_sample(int16_t card, uint16_t handle, uint16_t frequency, uint16_t side) {
  return driver_call(card, DRV_PLAY_SAMPLE, side & 0xFF, handle, frequency, 0, nullptr, nullptr, nullptr);
}

uint16_t sound_set_rate(int16_t card, uint16_t rate) {
  return driver_call(card, DRV_SET_RATE, rate, 0, 0, 0, nullptr, nullptr, nullptr);
}

// b carries two volumes: 0x40FF is effects 64 and music 255. The three pointers must not be null.
uint16_t sound_get_volumes(int16_t card, uint8_t* master, uint8_t* music, uint8_t* effects) {
  uint16_t a = 0, b = 0;
  uint16_t failed = driver_call(card, DRV_GET_VOLUMES, 0, 0, 0, 0, nullptr, &a, &b);
  *master = uint8_t(a & 0xFF);
  *music = uint8_t(b & 0xFF);
  *effects = uint8_t(b >> 8);
  return failed;
}

// Packs b the way sound_get_volumes unpacks it: effects 64 and music 255 give 64 * 256 + 255 =
// 0x40FF.
uint16_t sound_set_volumes(int16_t card, uint16_t master, uint16_t music, uint16_t effects) {
  return driver_call(card, DRV_SET_VOLUMES, master & 0xFF, uint16_t(effects * 256 + (music & 0xFF)), 0, 0, nullptr,
                     nullptr, nullptr);
}

uint16_t sound_set_restart(int16_t card, uint16_t position) {
  return driver_call(card, DRV_SET_RESTART, position & 0xFF, 0, 0, 0, nullptr, nullptr, nullptr);
}

uint16_t sound_get_position(int16_t card, uint8_t* position, uint16_t* started) {
  uint16_t a = 0, b = 0;
  uint16_t failed = driver_call(card, DRV_GET_POSITION, 0, 0, 0, 0, nullptr, &a, &b);
  *position = uint8_t(a & 0x7F);
  if (started) *started = b;
  return failed;
}

uint16_t sound_set_position(int16_t card, uint16_t position) {
  return driver_call(card, DRV_SET_POSITION, position & 0x7F, 0, 0, 0, nullptr, nullptr, nullptr);
}

uint16_t sound_get_mode(int16_t card, uint8_t* mode) {
  uint16_t a = 0;
  uint16_t failed = driver_call(card, DRV_GET_MODE, 0, 0, 0, 0, nullptr, &a, nullptr);
  *mode = uint8_t(a & 3);
  return failed;
}

uint16_t sound_set_mode(int16_t card, uint16_t mode) {
  return driver_call(card, DRV_SET_MODE, mode & 3, 0, 0, 0, nullptr, nullptr, nullptr);
}

// Same driver function as sound_get_mode, but reads b instead of a.
uint16_t sound_song_ended(int16_t card, uint8_t* ended) {
  uint16_t b = 0;
  uint16_t failed = driver_call(card, DRV_GET_MODE, 0, 0, 0, 0, nullptr, nullptr, &b);
  *ended = uint8_t(b & 1);
  return failed;
}

namespace {
// The lower bound keeps music calls away from the detection slot.
bool music_wanted() { return music_enabled == 1 && card_type >= 1 && card_type <= 4; }
}  // namespace

void music_start() {
  if (!music_wanted()) return;
  driver_signature = kDriverSignature;
  driver_result = sound_init(card_type, kDriverSignature, &sound_config);
  driver_result = sound_load_module(card_type, "music.dat");
  if (driver_result == 0) driver_result = sound_play(card_type);
  // Set even after a failed load or play, so that music_stop still reaches the release.
  music_running = 1;
}

// Uses the current card_type, so it must not change between start and stop.
void music_stop() {
  if (!music_wanted() || music_running != 1) return;
  // stop undoes what play installed, so only after a play that succeeded.
  if (driver_result == 0) driver_result = sound_stop(card_type);
  driver_result = sound_release(card_type);
}
