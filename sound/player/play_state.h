// Where a song stands between play and stop, and every move between those
// states. The sequencer ends a song, the driver primes and starts it, the
// tick work pauses and resumes it; the mixer and the clock only look.
#pragma once

#include <cstdint>

enum PlayState : uint8_t {
  PLAY_IDLE = 0,     // not playing: the clock leaves the song alone
  PLAY_PRIMED = 1,   // the ring holds the first ticks; the card has not started
  PLAY_RUNNING = 2,  // the card plays and each tick tops the ring up
  PLAY_ENDED = 3,    // the song has finished; silence until stop
  PLAY_PAUSED = 4,   // music_mode bit 1; silence while the card plays on
};

extern uint8_t play_state;

// Order positions the sequencer has started since the song started, the one
// it stands at counted again when it starts it again (a loop onto itself,
// where the position alone shows no change). Wraps at 16 bits.
extern uint16_t positions_started;

inline bool song_active() { return play_state != PLAY_IDLE; }
// The card is reading the ring (running, ended or paused).
inline bool output_streaming() { return play_state >= PLAY_RUNNING; }
// Ended or paused: the voices are silenced and the sequencer stands still.
inline bool song_held() { return play_state >= PLAY_ENDED; }

inline void play_state_idle() { play_state = PLAY_IDLE; }
inline void play_state_primed() { play_state = PLAY_PRIMED; }
inline void play_state_song_ended() { play_state = PLAY_ENDED; }
// Primed to running; true when this call made the move, so that the card's
// transfer is started exactly once.
inline bool play_state_start_running() {
  if (play_state != PLAY_PRIMED) return false;
  play_state = PLAY_RUNNING;
  return true;
}
// After each tick's work: a pause asked for holds the song, and a song held
// by a pause runs again once it is lifted. An ended song stays ended.
inline void play_state_pause_rule(bool pause_wanted) {
  if (pause_wanted)
    play_state = PLAY_PAUSED;
  else if (play_state >= PLAY_PAUSED)
    play_state = PLAY_RUNNING;
}
