// qvplay's program: written as the magazine is, with the driver call layer,
// a key-polling loop and the console.
#include "qvplay/qvplay.h"

#include "platform/dos_lib.h"
#include "platform/platform.h"
#include "sound/player/player_state.h"
#include "sound/player/unheard_play.h"
#include "sound/setup/driver.h"
#include "sound/setup/music.h"

QvplayRequest qvplay_request = {CARD_NONE, {}, {}, "", nullptr, 0, nullptr, false};
QvplayResult qvplay_result = {OUTCOME_NONE, 0, {}, -1};

namespace {

constexpr uint8_t kEscKey = 27;

bool key_waiting() {
  Regs r{};
  r.h.ah = 0x0B;
  intdos(&r, &r);
  return r.h.al == 0xFF;
}

int read_key() { return con_read_key(false); }

// The driver says whether the song stopped at its end (the order position
// alone cannot, for a song of one position).
bool song_stopped() {
  uint8_t ended = 0;
  sound_song_ended(qvplay_request.card, &ended);
  return ended != 0;
}

void show_position(uint8_t position, double seconds) {
  int whole = int(seconds);
  con_goto(1, 3);
  if (qvplay_request.card == CARD_GUS)
    con_printf("Position %3u   %2d:%02d  ", unsigned(position), whole / 60, whole % 60);
  else
    con_printf("Position %3u of %3u   %2d:%02d  ", unsigned(position), unsigned(song_length), whole / 60, whole % 60);
}

// The mixing drivers refuse the 6- and 8-channel signatures that only the
// UltraSound driver reads; true when the file has one of them.
bool ultrasound_only(const char* name) {
  if (qvplay_request.card == CARD_GUS) return false;
  DosFile* file = file_open(name, "rb");
  if (!file) return false;
  char signature[4] = {};
  bool read = file_seek(file, 1080) == 0 && file_read(signature, 1, 4, file) == 4;
  file_close(file);
  if (!read) return false;
  const char* const kUltraSoundOnly[] = {"6CHN", "OCTA"};
  for (const char* s : kUltraSoundOnly) {
    bool same = true;
    for (int i = 0; i < 4; ++i) same = same && signature[i] == s[i];
    if (same) {
      for (int i = 0; i < 4; ++i) qvplay_result.signature[i] = s[i];
      return true;
    }
  }
  return false;
}

void finish(PlayOutcome outcome, double seconds) {
  qvplay_result.outcome = outcome;
  qvplay_result.song_seconds = seconds;
}

uint16_t effect_handles[kQvplayMaxEffects];
bool effect_started[kQvplayMaxEffects];

int effect_count() {
  int count = qvplay_request.effects ? qvplay_request.effect_count : 0;
  return count > kQvplayMaxEffects ? kQvplayMaxEffects : count;
}

// Every effect into the driver before play (the drivers load only while
// no music plays); the index of the one refused, or -1.
int load_effects(int16_t card) {
  for (int i = 0; i < effect_count(); ++i) {
    const QvplayEffect& e = qvplay_request.effects[i];
    effect_started[i] = false;
    if (sound_load_sample(card, e.file_name, e.flags, &effect_handles[i]) != 0) return i;
  }
  return -1;
}

void start_due_effects(int16_t card, double now) {
  for (int i = 0; i < effect_count(); ++i) {
    const QvplayEffect& e = qvplay_request.effects[i];
    if (effect_started[i] || now < e.at_seconds) continue;
    effect_started[i] = true;
    sound_play_sample(card, effect_handles[i], e.rate_hz, e.placement);
  }
}

// Follows the song from play on: the first return to a position already
// played is the song's loop, whatever the order, also onto the position
// playing (a song of one position, a restart at the last one), where only
// the driver's count of started positions moves. A song that ended stands
// at position 0 again, which was played too.
struct SongWatch {
  bool visited[128] = {};
  uint8_t position = 0;
  uint16_t started_count = 0;

  void start(int16_t card) {
    sound_get_position(card, &position, &started_count);
    visited[position] = true;
  }
  // OUTCOME_END, OUTCOME_LOOP or, while the song goes on, OUTCOME_NONE.
  PlayOutcome look(int16_t card) {
    uint8_t p = position;
    uint16_t count = started_count;
    sound_get_position(card, &p, &count);
    if (p != position || count != started_count) {
      started_count = count;
      if (visited[p]) return song_stopped() ? OUTCOME_END : OUTCOME_LOOP;
      visited[p] = true;
      position = p;
    }
    return song_stopped() ? OUTCOME_END : OUTCOME_NONE;
  }
};

// The song without a card: tick after tick until its end or first loop.
void measure_unheard(int16_t card, SongWatch& watch) {
  unheard_play(qvplay_request.config.system_compatibility & 1);
  watch.start(card);
  for (;;) {
    double now = unheard_next_tick();
    PlayOutcome outcome = watch.look(card);
    if (outcome == OUTCOME_NONE && now >= kMaxSongSeconds) outcome = OUTCOME_TIMEOUT;
    if (outcome != OUTCOME_NONE) {
      finish(outcome, now);
      break;
    }
  }
  unheard_stop();
}

// The song on the card, the position on the screen, until its end, first
// loop, Esc or the time limit. False when the card does not answer.
bool play_watched(int16_t card, SongWatch& watch) {
  if (sound_play(card) != 0) return false;
  double started = qvplay_request.seconds();
  watch.start(card);
  int shown_second = -1;
  int shown_position = -1;
  for (;;) {
    double now = qvplay_request.seconds() - started;
    start_due_effects(card, now);
    PlayOutcome outcome = watch.look(card);
    if (outcome == OUTCOME_NONE && now >= kMaxSongSeconds) outcome = OUTCOME_TIMEOUT;
    if (outcome != OUTCOME_NONE) {
      finish(outcome, now);
      break;
    }
    if (int(now) != shown_second || watch.position != shown_position) {
      shown_second = int(now);
      shown_position = watch.position;
      show_position(watch.position, now);
    }
    if (key_waiting() && read_key() == kEscKey) {
      finish(OUTCOME_ESC, now);
      break;
    }
  }
  sound_stop(card);
  return true;
}

void release_driver(int16_t card) {
  if (effect_count() > 0) sound_free_samples(card);
  sound_release(card);
}

}  // namespace

int qvplay_main() {
  const int16_t card = qvplay_request.card;
  reset_sound_run_state();
  qvplay_result = QvplayResult{OUTCOME_NONE, 0, {}, -1};
  if (uint16_t(card) > 4 || !driver_entries[card]) {
    finish(OUTCOME_NO_DRIVER, 0);
    return 1;
  }
  con_clear();
  con_printf("qvplay  %s\n", qvplay_request.title);
  sound_init(card, kDriverSignature, &qvplay_request.config);
  if (sound_load_module(card, qvplay_request.module_name) != 0) {
    if (ultrasound_only(qvplay_request.module_name)) {
      finish(OUTCOME_ULTRASOUND_ONLY, 0);
      con_printf("\nOnly the UltraSound plays %s modules.\n", qvplay_result.signature);
    } else {
      finish(OUTCOME_REFUSED, 0);
      con_printf("\nThe module could not be loaded.\n");
    }
    sound_release(card);
    return 1;
  }
  int refused = load_effects(card);
  if (refused >= 0) {
    finish(OUTCOME_EFFECT_REFUSED, 0);
    qvplay_result.failed_effect = refused;
    con_printf("\nThe effect %s could not be loaded.\n", qvplay_request.effects[refused].file_name);
    release_driver(card);
    return 1;
  }
  SongWatch watch;
  if (qvplay_request.unheard && card >= CARD_SB && card <= CARD_PAS) {
    measure_unheard(card, watch);
  } else if (!play_watched(card, watch)) {
    finish(OUTCOME_NO_ANSWER, 0);
    con_printf("\nThe sound card does not answer.\n");
    release_driver(card);
    return 1;
  }
  release_driver(card);
  show_position(watch.position, qvplay_result.song_seconds);
  static const char* const kEndText[] = {"", "the song's end", "its first loop", "Esc", "the time limit"};
  con_printf("\nStopped at %s.\n", kEndText[qvplay_result.outcome]);
  return 0;
}
