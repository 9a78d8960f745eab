// What every card driver shares whatever its output: the three volumes and
// the music level made of them, the music mode, and the slots of the driver
// table that do not depend on the card (volumes, restart, position, mode,
// and the sample-effect slots while no driver offers sample effects). A
// driver's table names these beside its own slots.
#pragma once

#include <cstdint>

#include "sound/setup/driver.h"

extern uint8_t master_volume;
extern uint8_t music_volume;
extern uint8_t effects_volume;
extern uint8_t music_level;    // ((master + 1) x music) >> 8
extern uint8_t effects_level;  // ((master + 1) x effects) >> 8
extern uint8_t music_mode;     // bit 0 sample effects off, bit 1 paused

constexpr uint8_t kModeEffectsOff = 0x01, kModePaused = 0x02;

void set_volumes(uint8_t master, uint8_t music, uint8_t effects);

// Whether the song has played to its end, for get_mode's result b. The
// pattern sequencer's ended play state unless a driver with a player of its
// own puts its test here at init.
extern bool (*song_has_ended)();
bool sequencer_song_ended();

// Volumes at full, music mode 0, the sequencer's end test: as loaded.
void reset_card_driver_state();

// Takes what every driver's init takes from the set-up record: clock
// source, start and restart position, music mode and the volumes.
void take_common_settings(const SoundConfig& config);

// Slots of the driver table that every card driver shares.
uint16_t slot_none(DriverRegs& regs);  // slot 0 of a card driver: it detects nothing
uint16_t slot_load_sample(DriverRegs& regs);
uint16_t slot_play_sample(DriverRegs& regs);
uint16_t slot_free_samples(DriverRegs& regs);
uint16_t slot_get_volumes(DriverRegs& regs);
uint16_t slot_set_volumes(DriverRegs& regs);
uint16_t slot_set_restart(DriverRegs& regs);
uint16_t slot_get_position(DriverRegs& regs);
uint16_t slot_set_position(DriverRegs& regs);
uint16_t slot_get_mode(DriverRegs& regs);  // a = music mode, b = 1 when the song has ended
uint16_t slot_set_mode(DriverRegs& regs);

constexpr uint16_t kSlotDone = 0, kSlotFailed = 1;
