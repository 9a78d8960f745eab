// The player's clock: the timer interrupt turned into ticks at the song's tempo.
#pragma once

#include <cstdint>

// Sets the tick rate for a tempo in BPM (clamped by the back end).
void set_tempo(uint8_t bpm);
// Starts the phase accumulator again from 0, so the next tick is a whole tick away.
void reset_tick_phase();
