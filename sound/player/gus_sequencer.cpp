// The UltraSound driver's sequencer: once per player tick it reads a row of
// cells (every `speed` ticks) or runs the effects between rows, and leaves
// in gus_voices what the voice stages are to program on the card. It knows
// a smaller set of effects than the mixing drivers' sequencer, with rules
// of its own, and never touches the card.
#include <cstring>

#include "platform/platform.h"
#include "sound/player/gus_voice.h"
#include "sound/player/player_state.h"
#include "sound/player/song_clock.h"

GusVoice gus_voices[kGusChannels];
GusSong gus_song;
uint16_t gus_period_to_fc[kGusHighestPeriod - kGusLowestPeriod + 1];
void (*gus_set_tempo_hook)(uint8_t bpm) = nullptr;
void (*gus_reset_phase_hook)() = nullptr;

// round(255 x sin(pi x j / 32)).
const uint8_t gus_sine_table[32] = {0,   25,  50,  74,  98,  120, 142, 162, 180, 197, 212, 225, 236, 244, 250, 254,
                                    255, 254, 250, 244, 236, 225, 212, 197, 180, 162, 142, 120, 98,  74,  50,  25};

namespace {

constexpr uint32_t kColourClockHz = 3579364;
constexpr uint8_t kDefaultSpeed = 6;
constexpr uint8_t kEndOfPattern = 64;
constexpr uint8_t kLastRow = 63;
constexpr uint16_t kMaxVolume = 64;
constexpr int kNotes = 48;
constexpr uint8_t kSampleCountInCells = 31;
// The order table has 128 entries: a longer song length plays as 128.
constexpr uint8_t kMaxSongLength = 128;
constexpr uint8_t kDefaultPans[kGusChannels] = {3, 12, 12, 3, 3, 12, 12, 3};

enum Command : uint8_t {
  CMD_ARPEGGIO = 0x0,
  CMD_PORTA_UP = 0x1,
  CMD_PORTA_DOWN = 0x2,
  CMD_TONE_PORTA = 0x3,
  CMD_VIBRATO = 0x4,
  CMD_TONE_PORTA_VOLUME = 0x5,
  CMD_VIBRATO_VOLUME = 0x6,
  CMD_TREMOLO = 0x7,
  CMD_SAMPLE_OFFSET = 0x9,
  CMD_VOLUME_SLIDE = 0xA,
  CMD_POSITION_JUMP = 0xB,
  CMD_SET_VOLUME = 0xC,
  CMD_PATTERN_BREAK = 0xD,
  CMD_EXTENDED = 0xE,
  CMD_SPEED = 0xF,
};

enum ExtendedCommand : uint8_t {
  EXT_FINE_PORTA_UP = 0x1,
  EXT_FINE_PORTA_DOWN = 0x2,
  EXT_PAN = 0x8,
  EXT_RETRIGGER = 0x9,
  EXT_FINE_VOLUME_UP = 0xA,
  EXT_FINE_VOLUME_DOWN = 0xB,
  EXT_NOTE_CUT = 0xC,
  EXT_NOTE_DELAY = 0xD,
};

uint8_t high_nibble(uint8_t v) { return uint8_t(v >> 4); }
uint8_t low_nibble(uint8_t v) { return uint8_t(v & 0x0F); }

const uint16_t* finetune_row(const GusVoice& v) { return period_table[v.finetune & 0x0F]; }

void sound_period(GusVoice& v) { v.frequency_control = gus_frequency_for(v.period); }

// Holds a period inside the channel's finetune row.
uint16_t limit_to_row(const GusVoice& v, int period) {
  const uint16_t* row = finetune_row(v);
  if (period < row[kNotes - 1]) return row[kNotes - 1];
  if (period > row[0]) return row[0];
  return uint16_t(period);
}

uint16_t limit_volume(int volume) { return uint16_t(volume < 0 ? 0 : volume > int(kMaxVolume) ? kMaxVolume : volume); }

// Binary search of row 0 for the note nearest to a period; a tie goes to
// the higher note. The search never looks between entries 46 and 47, so 59
// gets 47 although 60 is nearer: the tracks were written against that.
int nearest_note(uint16_t period) {
  const uint16_t* row = period_table[0];
  int lo = 0, hi = kNotes;
  // Each pass halves the range; the bound only guards the loop.
  for (int pass = 0; pass < 2 * kNotes; ++pass) {
    const int m = (lo + hi) / 2;
    if (m == 0 || m == kNotes - 1) return m;
    if (period < row[m]) {
      lo = m;
      continue;
    }
    hi = m;
    if (period < row[m - 1]) return row[m - 1] - period < period - row[m] ? m - 1 : m;
  }
  return lo;
}

void tone_portamento(GusVoice& v, uint8_t speed) {
  const int target = v.note_period;
  int period = v.period;
  if (period < target) {
    period += speed;
    if (period > target) period = target;
  } else if (period > target) {
    period -= speed;
    if (period < target) period = target;
  }
  v.period = uint16_t(period);
  sound_period(v);
}

void vibrato(GusVoice& v, uint8_t speed, uint8_t depth) {
  v.vibrato_position = uint8_t(v.vibrato_position + speed * 4);
  const uint8_t j = (v.vibrato_position >> 2) & 31;
  const int d = (gus_sine_table[j] * depth) >> 7;
  const int sounding = (v.vibrato_position & 0x80) ? v.period + d : v.period - d;
  v.frequency_control = gus_frequency_for(limit_to_row(v, sounding));
}

void volume_slide(GusVoice& v, uint8_t parameter) {
  v.volume = limit_volume(int(v.volume) + high_nibble(parameter) - low_nibble(parameter));
}

void song_clock_restart() {
  if (gus_set_tempo_hook) gus_set_tempo_hook(kDefaultTempo);
  if (gus_reset_phase_hook) gus_reset_phase_hook();
}

// ---- row effects ----

void row_extended(GusVoice& v) {
  const uint8_t y = low_nibble(v.parameter);
  switch (high_nibble(v.parameter)) {
    case EXT_FINE_PORTA_UP:
      v.period = limit_to_row(v, int(v.period) - y);
      sound_period(v);
      break;
    case EXT_FINE_PORTA_DOWN:
      v.period = limit_to_row(v, int(v.period) + y);
      sound_period(v);
      break;
    case EXT_PAN:
      v.pan_state = uint8_t((v.pan_state & 0xF0) | y);
      break;
    case EXT_FINE_VOLUME_UP:
      v.volume = limit_volume(int(v.volume) + y);
      break;
    case EXT_FINE_VOLUME_DOWN:
      v.volume = limit_volume(int(v.volume) - y);
      break;
    default:  // the others act between rows, or not at all in this driver
      break;
  }
}

void row_effect(GusVoice& v) {
  const uint8_t p = v.parameter;
  switch (v.command) {
    case CMD_ARPEGGIO: {
      const uint16_t* row = finetune_row(v);
      const int i = nearest_note(v.period);
      v.arpeggio_periods[0] = row[i];
      v.arpeggio_periods[1] = row[i + high_nibble(p) > kNotes - 1 ? kNotes - 1 : i + high_nibble(p)];
      v.arpeggio_periods[2] = row[i + low_nibble(p) > kNotes - 1 ? kNotes - 1 : i + low_nibble(p)];
      break;
    }
    case CMD_TONE_PORTA: {
      const uint8_t speed = p != 0 ? p : v.porta_speed;
      v.porta_speed = speed;
      v.parameter = speed;
      break;
    }
    case CMD_VIBRATO: {
      const uint8_t speed = high_nibble(p) != 0 ? high_nibble(p) : high_nibble(v.vibrato_speed);
      const uint8_t depth = low_nibble(p) != 0 ? low_nibble(p) : v.vibrato_depth;
      v.vibrato_speed = uint8_t(speed << 4);
      v.vibrato_depth = depth;
      v.parameter = uint8_t(speed << 4 | depth);
      break;
    }
    case CMD_SAMPLE_OFFSET: {
      const uint32_t offset = uint32_t(p) * 256;
      // Without sample data there is nowhere to start from.
      if (v.end_offset == 0)
        v.start_offset = 0;
      else
        v.start_offset = uint16_t(offset > uint32_t(v.end_offset - 1) ? v.end_offset - 1 : offset);
      break;
    }
    case CMD_POSITION_JUMP:
      gus_song.row_counter = kLastRow;
      gus_song.next_order = p;
      break;
    case CMD_SET_VOLUME:
      v.volume = limit_volume(p);
      break;
    case CMD_PATTERN_BREAK: {
      gus_song.row_counter = kLastRow;
      const uint8_t q = p >= 0x64 ? 0x63 : p;
      const int row = 10 * high_nibble(q) + low_nibble(q);
      gus_song.start_row = uint8_t(row > kLastRow ? kLastRow : row);
      break;
    }
    case CMD_SPEED:
      if (p == 0) break;
      if (p < 0x20) {
        gus_song.speed = p;
        gus_song.tick_countdown = p;
      } else if (gus_set_tempo_hook) {
        gus_set_tempo_hook(p);
      }
      break;
    case CMD_EXTENDED:
      row_extended(v);
      break;
    default:  // 1, 2, 4's memory aside, 5, 6, 7, 8 and A do nothing on the row
      break;
  }
}

// ---- tick effects ----

void tick_extended(GusVoice& v) {
  const uint8_t y = low_nibble(v.parameter);
  switch (high_nibble(v.parameter)) {
    case EXT_RETRIGGER:
      if (v.tick_counter == y) {
        v.tick_counter = 0;
        v.trigger = GUS_TRIGGER_NOTE;
      }
      break;
    case EXT_NOTE_CUT:
      if (v.tick_counter == y) {
        v.period = 0;
        v.frequency_control = 0;
      }
      break;
    case EXT_NOTE_DELAY:
      if (v.tick_counter == y) {
        v.trigger = GUS_TRIGGER_NOTE;
        v.vibrato_position = 0;
        v.period = v.note_period;
        sound_period(v);
      }
      break;
    default:
      break;
  }
}

void tick_effect(GusVoice& v) {
  const uint8_t p = v.parameter;
  switch (v.command) {
    case CMD_ARPEGGIO:
      v.frequency_control = gus_frequency_for(v.arpeggio_periods[v.arpeggio_index]);
      break;
    case CMD_PORTA_UP:
      v.period = limit_to_row(v, int(v.period) - p);
      sound_period(v);
      break;
    case CMD_PORTA_DOWN:
      v.period = limit_to_row(v, int(v.period) + p);
      sound_period(v);
      break;
    case CMD_TONE_PORTA:
      tone_portamento(v, p);
      break;
    case CMD_VIBRATO:
      vibrato(v, high_nibble(p), low_nibble(p));
      break;
    case CMD_TONE_PORTA_VOLUME:
      volume_slide(v, p);
      tone_portamento(v, v.porta_speed);
      break;
    case CMD_VIBRATO_VOLUME:
      volume_slide(v, p);
      vibrato(v, high_nibble(v.vibrato_speed), v.vibrato_depth);
      break;
    case CMD_VOLUME_SLIDE:
      if (high_nibble(p) != 0)
        v.volume = limit_volume(int(v.volume) + high_nibble(p));
      else
        v.volume = limit_volume(int(v.volume) - low_nibble(p));
      break;
    case CMD_EXTENDED:
      tick_extended(v);
      break;
    default:  // no tremolo here; 8, 9, B, C, D, F act only on the row
      break;
  }
}

// ---- rows ----

void take_sample(GusVoice& v, uint8_t number) {
  const GusSample& s = gus_samples[number - 1];
  v.previous_sample = v.sample_number;
  v.sample_number = number;
  v.volume = s.volume;
  v.trigger = GUS_TRIGGER_SAMPLE;
  v.dram_address = s.location;
  v.finetune = s.finetune;
  v.loop_start = s.loop_start;
  v.loop_length = s.loop_length;
  v.end_offset = s.length;
  v.voice_mode = GUS_MODE_ONCE;
  if (s.loop_length > 2) {
    v.voice_mode = GUS_MODE_LOOP;
    if (uint32_t(s.loop_start) + s.loop_length <= s.length) v.end_offset = uint16_t(s.loop_start + s.loop_length);
  }
}

void process_cell(GusVoice& v) {
  const FarPtr at = gus_track_store + v.cell_pointer;
  const uint8_t b0 = at[0], b1 = at[1], b2 = at[2], b3 = at[3];
  const uint8_t sample = uint8_t((b0 & 0xF0) | (b2 >> 4));
  const uint16_t period = uint16_t((b0 & 0x0F) << 8 | b1);
  const uint8_t command = low_nibble(b2);
  const uint8_t parameter = b3;
  const bool note_delay = command == CMD_EXTENDED && high_nibble(parameter) == EXT_NOTE_DELAY;
  const bool note_cut = command == CMD_EXTENDED && high_nibble(parameter) == EXT_NOTE_CUT;

  v.ramp_volume = v.volume;
  // The module has 31 samples; a higher number in a cell is taken as none.
  if (sample != 0 && sample <= kSampleCountInCells) take_sample(v, sample);
  if (period != 0) {
    v.note_period = finetune_row(v)[nearest_note(period)];
    if (command != CMD_TONE_PORTA && command != CMD_TONE_PORTA_VOLUME) {
      if (note_delay && low_nibble(parameter) != 0) {
        v.trigger = GUS_TRIGGER_NONE;  // the note starts on tick y
      } else {
        v.trigger = GUS_TRIGGER_NOTE;
        v.vibrato_position = 0;
        v.period = v.note_period;
        sound_period(v);
      }
    }
  }
  v.arpeggio_index = 0;
  v.command = command;
  v.parameter = parameter;
  // Ends a vibrato or arpeggio offset left from the row before.
  if (command >= CMD_TREMOLO && !note_cut && !note_delay) sound_period(v);
  row_effect(v);
  v.cell_pointer = uint16_t(v.cell_pointer + 4);
  v.tick_counter = 0;
}

void start_pattern() {
  GusSong& song = gus_song;
  const uint8_t length = gus_song_length > kMaxSongLength ? kMaxSongLength : gus_song_length;
  if (song.next_order >= length) {
    if (gus_restart_position < length) {
      song.next_order = gus_restart_position;
    } else {
      song.play_state = GUS_SONG_ENDED;
      song.next_order = 0;
    }
    // The row is read at once, so the first row after the end lasts one tick.
    song.speed = kDefaultSpeed;
    song.tick_countdown = 1;
    song_clock_restart();
  }
  const uint8_t position = song.next_order & (kGusOrderPositions - 1);
  song.next_order = uint8_t(song.next_order + 1);
  if (song.play_state != GUS_SONG_ENDED) ++positions_started;
  for (int k = 0; k < gus_channel_count; ++k)
    gus_voices[k].cell_pointer = uint16_t(gus_track_map[k][position] * kGusTrackBytes + song.start_row * 4);
  song.row_counter = song.start_row;
  song.start_row = 0;
}

void read_row() {
  gus_song.tick_countdown = gus_song.speed;
  if (gus_song.row_counter >= kEndOfPattern) start_pattern();
  for (int k = 0; k < gus_channel_count; ++k) process_cell(gus_voices[k]);
  gus_song.row_counter = uint8_t(gus_song.row_counter + 1);
}

}  // namespace

void gus_build_period_to_fc() {
  for (uint16_t p = kGusLowestPeriod; p <= kGusHighestPeriod; ++p) {
    const uint32_t q = kColourClockHz / p;
    const uint32_t r = q * 100;
    gus_period_to_fc[p - kGusLowestPeriod] = uint16_t(r / 2400 + (r % 2400 >= 1200 ? 1 : 0));
  }
}

uint16_t gus_frequency_for(uint16_t period) {
  // A cut note (period 0) stays still.
  if (period == 0) return 0;
  if (period < kGusLowestPeriod) period = kGusLowestPeriod;
  if (period > kGusHighestPeriod) period = kGusHighestPeriod;
  return gus_period_to_fc[period - kGusLowestPeriod];
}

void gus_sequencer_start() {
  gus_song.play_state = GUS_SONG_PLAYING;
  gus_song.row_counter = kEndOfPattern;
  gus_song.start_row = 0;
  gus_song.next_order = gus_start_position;
  positions_started = 0;
  gus_song.speed = kDefaultSpeed;
  gus_song.tick_countdown = 1;
  for (int k = 0; k < kGusChannels; ++k) {
    GusVoice& v = gus_voices[k];
    v.frequency_control = 0;
    v.volume = 0;
    v.pan_state = uint8_t(kDefaultPans[k] * 0x11);
  }
}

void gus_sequencer_tick() {
  gus_song.tick_countdown = uint8_t(gus_song.tick_countdown - 1);
  if (gus_song.tick_countdown == 0) {
    read_row();
    return;
  }
  for (int k = 0; k < gus_channel_count; ++k) {
    GusVoice& v = gus_voices[k];
    v.ramp_volume = v.volume;
    v.tick_counter = uint16_t(v.tick_counter + 1);
    v.arpeggio_index = uint16_t((v.arpeggio_index + 1) % 3);
    if (v.command != 0 || v.parameter != 0) tick_effect(v);
  }
}

uint8_t gus_get_position() { return gus_song.next_order; }

void gus_set_position(uint8_t position) {
  disable();
  gus_song.next_order = position & 0x7F;
  gus_song.row_counter = kEndOfPattern;
  // The new position starts at its first row, whatever break was pending.
  gus_song.start_row = 0;
  for (GusVoice& v : gus_voices) {
    v.volume = 0;
    v.trigger = GUS_TRIGGER_NONE;
  }
  enable();
}

void gus_set_restart(uint8_t position) { gus_restart_position = position; }
