// What the sequencer asks of the clock that drives it: a tempo (a set-speed
// command of 32 or more, and 125 BPM whenever the song starts again) and a
// fresh phase. The tick clock of the output layer puts itself here; a driver
// whose clock works differently puts its own.
#pragma once

#include <cstdint>

constexpr uint8_t kDefaultTempo = 125;
// The range the mixing drivers' clock keeps a tempo in.
constexpr uint8_t kMinMixingTempo = 76, kMaxMixingTempo = 202;

struct SongClock {
  void (*set_tempo)(uint8_t bpm);
  void (*restart_phase)();  // the next tick is a whole tick away
};
extern SongClock song_clock;
