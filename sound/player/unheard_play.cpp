// Ticks without a card: the mixing drivers' phase accumulator, run here on
// a count of interrupts instead of on the interrupts themselves.
#include "sound/player/unheard_play.h"

#include "sound/player/play_state.h"
#include "sound/player/player_state.h"
#include "sound/player/song_clock.h"

namespace {

SongClock saved_clock = {nullptr, nullptr};
uint32_t unheard_phase = 0;
uint32_t unheard_increment = 0;
uint64_t interrupts = 0;  // since the end of play
bool by_system_timer = true;

void unheard_set_tempo(uint8_t bpm) {
  unheard_increment = tempo_increment(bpm, kMinMixingTempo, kMaxMixingTempo, kTimerRateHz);
}

void unheard_restart_phase() { unheard_phase = 0; }

}  // namespace

void unheard_play(bool system_timer) {
  saved_clock = song_clock;
  song_clock = SongClock{unheard_set_tempo, unheard_restart_phase};
  by_system_timer = system_timer;
  interrupts = 0;
  play_state_idle();
  song_clock.set_tempo(kDefaultTempo);
  song_clock.restart_phase();
  sequencer_reset();
  for (int i = 0; i < 3; ++i) sequencer_tick();
  play_state_primed();
}

double unheard_next_tick() {
  uint32_t before;
  do {
    ++interrupts;
    before = unheard_phase;
    unheard_phase += unheard_increment;
  } while (unheard_phase >= before);
  sequencer_tick();
  // The first tick after play is the one on which the card starts.
  play_state_start_running();
  if (by_system_timer) return double(interrupts) * kFastTimerDivisor / kSystemTimerHz;
  return double(interrupts) / kTimerRateHz;
}

void unheard_stop() {
  if (saved_clock.set_tempo) song_clock = saved_clock;
  play_state_idle();
}
