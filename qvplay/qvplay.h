// qvplay, the DOS program: plays one module through the sound drivers' call
// layer in a key-polling loop until the song ends, first loops, Esc, or a
// time limit, showing the position on the console. The host that starts it
// fills qvplay_request and reads qvplay_result afterwards.
#pragma once

#include <cstdint>

#include "sound/setup/sound_config.h"

enum PlayOutcome : uint8_t {
  OUTCOME_NONE,
  OUTCOME_END,
  OUTCOME_LOOP,
  OUTCOME_ESC,
  OUTCOME_TIMEOUT,
  OUTCOME_NO_DRIVER,
  OUTCOME_REFUSED,
  OUTCOME_NO_ANSWER,
  OUTCOME_ULTRASOUND_ONLY,  // refused by a mixing card; the UltraSound plays it
  OUTCOME_EFFECT_REFUSED,
};

// Longest a song is followed when neither its end nor a loop shows.
constexpr double kMaxSongSeconds = 30 * 60;

// A sample effect played over the music: loaded before play, started when
// the song has played at_seconds.
struct QvplayEffect {
  char file_name[16];  // an 8.3 name in the current directory
  uint8_t flags;       // load_sample's: 80h for unsigned 8-bit data
  uint16_t rate_hz;    // play_sample's frequency, 1..65535
  uint8_t placement;   // play_sample's placement byte: the pan 0..15 in the high nibble
  double at_seconds;
};
constexpr int kQvplayMaxEffects = 64;  // what a driver's effect table holds

struct QvplayRequest {
  int16_t card;          // card type 1..4
  SoundConfig config;    // what init is given
  char module_name[16];  // an 8.3 name in the current directory
  const char* title;     // shown on the first line
  double (*seconds)();   // the time, as the program would read a timer
  int effect_count;      // 0..kQvplayMaxEffects
  const QvplayEffect* effects;
  // Nothing listens (the length is all that is wanted): a mixing driver's
  // song is played without its card, its mixer or the clock's interrupts,
  // the ticks timed as the clock would bring them.
  bool unheard;
};

struct QvplayResult {
  PlayOutcome outcome;
  double song_seconds;  // from play to the end, loop, Esc or time limit
  char signature[5];    // OUTCOME_ULTRASOUND_ONLY: the module's signature
  int failed_effect;    // with OUTCOME_EFFECT_REFUSED: the effect load_sample refused
};

extern QvplayRequest qvplay_request;
extern QvplayResult qvplay_result;

// The program's entry: 0 when the song was played, 1 when it could not be.
int qvplay_main();
