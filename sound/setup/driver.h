// The numbered entry of every sound driver and the call layer through which
// the shell reaches the driver of the configured card.
#pragma once

#include <cstdint>

#include "sound/setup/sound_config.h"

// The argument block of a driver call. A pointer argument is an offset
// (in b for records, in d for file names) from `data`, the base of the
// caller's data; the call layer passes the object itself as the base and
// offset 0, which keeps the convention without 16-bit addresses.
struct DriverRegs {
  uint16_t a, b, c, d;
  const void* data;
};

template <typename T>
inline T* driver_pointer(const DriverRegs& r, uint16_t offset) {
  return reinterpret_cast<T*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(r.data)) + offset);
}

// One slot of a driver's function table: returns the failure flag, 0 or 1.
using DriverFunction = uint16_t (*)(DriverRegs& regs);
// A driver's entry: slot 0 of its table, dispatching on the function number.
using DriverEntry = uint16_t (*)(uint16_t function, DriverRegs& regs);

constexpr int kDriverSlots = 19;
constexpr uint16_t kDriverSignature = 0xC242;

enum DriverFunctionNumber : uint16_t {
  DRV_DETECT = 0,
  DRV_INIT = 1,
  DRV_LOAD_MODULE = 2,
  DRV_PLAY = 3,
  DRV_STOP = 4,
  DRV_RELEASE = 5,
  DRV_LOAD_SAMPLE = 6,
  DRV_PLAY_SAMPLE = 7,
  DRV_FREE_SAMPLES = 8,
  DRV_SET_RATE = 9,
  DRV_GET_VOLUMES = 10,
  DRV_SET_VOLUMES = 11,
  DRV_SET_RESTART = 12,
  DRV_GET_POSITION = 13,
  DRV_SET_POSITION = 14,
  DRV_GET_MODE = 15,
  DRV_SET_MODE = 16,
  DRV_SILENCE = 17,
  DRV_RESET_CARD = 18,
};

// Entries by card type 0..4; a null entry is a driver not built in, which
// fails every call. Tests may put a driver of their own here.
extern DriverEntry driver_entries[5];

// Shell state of the music control.
extern uint16_t driver_result;
extern uint16_t driver_signature;
extern uint16_t music_running;

uint16_t driver_call(int16_t card, uint16_t function, uint16_t a, uint16_t b, uint16_t c, uint16_t d, const void* data,
                     uint16_t* result_a, uint16_t* result_b);

// The call layer, one operation per driver function 0..16.
uint16_t sound_detect(SoundConfig* config);
uint16_t sound_init(int16_t card, uint16_t signature, const SoundConfig* config);
uint16_t sound_load_module(int16_t card, const char* file_name);
uint16_t sound_play(int16_t card);
uint16_t sound_stop(int16_t card);
uint16_t sound_release(int16_t card);
uint16_t sound_load_sample(int16_t card, const char* file_name, uint16_t flags, uint16_t* handle);
uint16_t sound_play_sample(int16_t card, uint16_t handle, uint16_t frequency, uint16_t side);
uint16_t sound_free_samples(int16_t card);
uint16_t sound_set_rate(int16_t card, uint16_t rate);
uint16_t sound_get_volumes(int16_t card, uint8_t* master, uint8_t* music, uint8_t* effects);
uint16_t sound_set_volumes(int16_t card, uint16_t master, uint16_t music, uint16_t effects);
uint16_t sound_set_restart(int16_t card, uint16_t position);
// started (may be null): order positions started since play, the same one
// again included, so a loop onto the position playing shows.
uint16_t sound_get_position(int16_t card, uint8_t* position, uint16_t* started = nullptr);
uint16_t sound_set_position(int16_t card, uint16_t position);
uint16_t sound_get_mode(int16_t card, uint8_t* mode);
uint16_t sound_set_mode(int16_t card, uint16_t mode);
// Beyond the magazine's needs: get_mode's result b, 1 once the song has
// played to its end (and stays there until stop), for a player program that
// must tell an end from a loop.
uint16_t sound_song_ended(int16_t card, uint8_t* ended);

// Shared entry code of the card drivers: runs slot n of a table.
inline uint16_t dispatch_driver(const DriverFunction* table, uint16_t function, DriverRegs& regs) {
  return table[function](regs) ? 1 : 0;
}
