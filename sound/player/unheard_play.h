// The loaded module played where nothing listens: no card, no mixer, no
// interrupt. The sequencer's ticks come as a mixing driver's tick clock
// brings them, counted in that clock's interrupts, so every tick has the
// time a play gives it (but for the few microseconds an interrupt takes to
// be served). What a song's length is measured with.
#pragma once

#include <cstdint>

// As play starts a song: 125 BPM, a fresh phase, the sequencer reset and
// three ticks ahead. With `system_timer` the clock's interrupts come from
// the system timer at divisor 1,165, else from the real-time clock.
void unheard_play(bool system_timer);
// The interrupts up to the next tick, and that tick: its time in seconds
// from the end of play.
double unheard_next_tick();
// The sequencer gets back the clock it had before unheard_play.
void unheard_stop();
