// The pattern sequencer of the mixing drivers: once per player tick it reads
// a row of cells (every `speed` ticks) or runs the effects between rows, and
// leaves in `voices` what the mixer is to play.
#include <cstring>

#include "sound/player/ems_tracks.h"
#include "sound/player/player_state.h"
#include "sound/player/song_clock.h"

// Effects do not move the song themselves: they leave requests in target_row, jump_pending,
// loop_pending and delay_request, and advance_row acts on them once the channels of the row have
// run. order_position is the exception, since position_jump writes it directly.
VoiceState mod_voices[kMaxChannels];
ChannelState mod_channels[kMaxChannels];
uint8_t mod_speed = 6;
uint8_t mod_tick = 0;
uint16_t row_offset = 0;
uint8_t order_position = 0;
uint8_t delay_count = 0;
uint8_t delay_request = 0;
uint8_t loop_pending = 0;
uint8_t target_row = 0;
uint8_t jump_pending = 0;
uint8_t fine_mask = 0xFF;
uint8_t start_position = 0;
uint8_t pan_effect_enabled = 0;
uint32_t step_constant = 0;
uint8_t play_state = 0;
uint16_t positions_started = 0;

namespace {

constexpr int16_t kHighestPeriod = 856;
constexpr int16_t kLowestPeriod = 113;
constexpr uint8_t kMaxVolume = 64;
constexpr uint8_t kDefaultSpeed = 6;

using Effect = void (*)(ChannelState& c, VoiceState& v);

void sound_period(VoiceState& v, int16_t period) {
  // A period below 1 (a slide or vibrato with no note under it) is silence, not a wrapped division.
  v.step = period > 0 ? step_constant / uint16_t(period) : 0;
}

// Index of the first entry of the finetune row at or below the period, -1 if none.
int note_at_or_below(uint8_t finetune, int period) {
  // The first match is the right one only because periods fall along a row of the table. Callers
  // treat -1 differently: portamento and glissando take the last entry, arpeggio leaves the step
  // alone.
  const uint16_t* row = period_table[finetune & 0x0F];
  for (int i = 0; i < 48; ++i)
    if (int(row[i]) <= period) return i;
  return -1;
}

uint8_t clamp_volume(int volume) { return uint8_t(volume < 0 ? 0 : volume > kMaxVolume ? kMaxVolume : volume); }

void set_channel_volume(ChannelState& c, VoiceState& v, int volume) {
  c.channel_volume = clamp_volume(volume);
  v.volume = c.channel_volume;
}

// Replaces the speed and depth nibbles that the parameter gives; 0 keeps the old one.
void remember_nibbles(uint8_t& command, uint8_t parameter) {
  // A remembered 0x46 met by parameter 0x30 becomes 0x36: new speed, old depth.
  if (parameter & 0xF0) command = uint8_t((command & 0x0F) | (parameter & 0xF0));
  if (parameter & 0x0F) command = uint8_t((command & 0xF0) | (parameter & 0x0F));
}

// Height 0..255 of a vibrato or tremolo wave at phase position.
uint8_t wave_height(uint8_t position, uint8_t waveform) {
  // The low seven bits of the phase give 32 steps and the top bit tells the half of the wave. On
  // the ramp, position 64 gives step 16 and height 128, position 192 the same step and height 255
  // - 128 = 127.
  uint8_t j = (position >> 2) & 31;
  switch (waveform & 3) {
    case 0:
      return sine_table[j];
    case 1:
      return int8_t(position) > 0 ? uint8_t(j * 8) : uint8_t(255 - j * 8);
    default:
      return 255;
  }
}

// Starts the channel's instrument from its first byte but leaves segment and step alone, so a
// caller that changes the note sets those itself. An instrument without a loop has both loop
// fields 0, which gives loop_end 0, the mark for no loop.
void restart_voice(const ChannelState& c, VoiceState& v) {
  v.position = 0;
  v.position_fraction = 0;
  v.end = c.instrument_length;
  v.loop_start = c.instrument_loop_start;
  v.loop_end = uint16_t(c.instrument_loop_start + c.instrument_loop_length);
}

// ---- effects shared by rows and ticks ----

void sound_channel(ChannelState& c, VoiceState& v) { sound_period(v, c.period); }

void portamento_up(ChannelState& c, VoiceState& v) {
  // With fine_mask at 0x0F the effect number in the high nibble drops out: parameter 0x13 slides
  // by 3.
  c.period = int16_t(c.period - (c.parameter & fine_mask));
  if (c.period < kLowestPeriod) c.period = kLowestPeriod;
  // The mask has to be full again at once, or the next channel's ordinary slide would lose its
  // high nibble.
  fine_mask = 0xFF;
  sound_period(v, c.period);
}

void portamento_down(ChannelState& c, VoiceState& v) {
  c.period = int16_t(c.period + (c.parameter & fine_mask));
  if (c.period > kHighestPeriod) c.period = kHighestPeriod;
  fine_mask = 0xFF;
  sound_period(v, c.period);
}

// Reached for commands 3 and 5 only, whose cells keep a raw period in note_field. The period is
// matched to the channel's finetune row, so the slide ends on a tuned note.
void set_portamento_target(ChannelState& c) {
  int i = note_at_or_below(c.finetune, c.note_field);
  if (i < 0) i = 47;
  // Finetunes 8 to 15 are the negative ones; their target is one entry earlier, unless the search
  // already stands at the first.
  if (c.finetune >= 8 && i > 0) --i;
  uint16_t target = period_table[c.finetune][i];
  c.porta_direction = 0;
  c.porta_target = target;
  if (int(target) == c.period)
    c.porta_target = 0;
  else if (int(target) < c.period)
    c.porta_direction = 1;
}

// Moves the period by porta_speed and stops exactly on the target; clearing porta_target then ends
// the slide, so later calls return at once.
void slide_to_target(ChannelState& c, VoiceState& v) {
  if (c.porta_target == 0) return;
  const int target = c.porta_target;
  if (c.porta_direction == 0) {
    c.period = int16_t(c.period + c.porta_speed);
    if (c.period >= target) {
      c.period = int16_t(target);
      c.porta_target = 0;
    }
  } else {
    c.period = int16_t(c.period - c.porta_speed);
    if (c.period <= target) {
      c.period = int16_t(target);
      c.porta_target = 0;
    }
  }
  // Glissando rounds only what is heard. c.period keeps the exact slide, otherwise a slow slide
  // could be rounded back each tick and never arrive.
  if (c.glissando & 0x0F) {
    int i = note_at_or_below(c.finetune, c.period);
    sound_period(v, int16_t(period_table[c.finetune][i < 0 ? 47 : i]));
  } else {
    sound_period(v, c.period);
  }
}

void tone_portamento(ChannelState& c, VoiceState& v) {
  if (c.parameter != 0) {
    c.porta_speed = c.parameter;
    c.parameter = 0;  // the row's later ticks take the remembered speed
  }
  slide_to_target(c, v);
}

void vibrato_step(ChannelState& c, VoiceState& v) {
  uint8_t depth = c.vibrato_command & 0x0F;
  // Full height 255 at depth 15 gives 3825 >> 7 = 29 period units.
  int d = (wave_height(c.vibrato_position, c.wave_control) * depth) >> 7;
  // The shift goes into the voice's step and not into c.period, so the note returns to pitch when
  // its stored period is sounded again.
  sound_period(v, int16_t(int8_t(c.vibrato_position) > 0 ? c.period + d : c.period - d));
  // The phase wraps at 256: speed 4 moves it by 16 a tick, a full wave in 16 ticks.
  c.vibrato_position = uint8_t(c.vibrato_position + (c.vibrato_command >> 4) * 4);
}

void vibrato(ChannelState& c, VoiceState& v) {
  remember_nibbles(c.vibrato_command, c.parameter);
  vibrato_step(c, v);
}

void tremolo(ChannelState& c, VoiceState& v) {
  remember_nibbles(c.tremolo_command, c.parameter);
  uint8_t depth = c.tremolo_command & 0x0F;
  // The tremolo wave sits in bits 4-5, hence the shift. Full height at depth 15 gives 3825 >> 6 =
  // 59 volume units, applied to the voice while channel_volume stays as the base.
  int d = (wave_height(c.tremolo_position, c.wave_control >> 4) * depth) >> 6;
  int volume = int8_t(c.tremolo_position) > 0 ? c.channel_volume - d : c.channel_volume + d;
  v.volume = clamp_volume(volume);
  c.tremolo_position = uint8_t(c.tremolo_position + (c.tremolo_command >> 4) * 4);
}

void volume_slide(ChannelState& c, VoiceState& v) {
  // The upward nibble wins when both are given: 0x25 raises the volume by 2 and ignores the 5.
  uint8_t up = c.parameter >> 4;
  if (up != 0)
    set_channel_volume(c, v, c.channel_volume + up);
  else
    set_channel_volume(c, v, c.channel_volume - (c.parameter & 0x0F));
}

// Cycles through the base note and two higher ones by tick: parameter 0x47 sounds the period, then
// 4 and 7 table entries further on. c.period is left unchanged.
void arpeggio(ChannelState& c, VoiceState& v) {
  uint8_t n = mod_tick % 3;
  if (n == 0) {
    sound_period(v, c.period);
    return;
  }
  uint8_t semitones = n == 1 ? c.parameter >> 4 : c.parameter & 0x0F;
  int i = note_at_or_below(c.finetune, c.period);
  if (i < 0) return;  // below the table: the step stays as it was
  i += semitones;
  if (i > 47) i = 47;
  sound_period(v, int16_t(period_table[c.finetune][i]));
}

// The parameter belongs to the volume slide here, so the portamento runs on the speed an earlier
// command 3 stored.
void porta_and_volume_slide(ChannelState& c, VoiceState& v) {
  slide_to_target(c, v);
  volume_slide(c, v);
}

void vibrato_and_volume_slide(ChannelState& c, VoiceState& v) {
  vibrato_step(c, v);
  volume_slide(c, v);
}

void nothing(ChannelState&, VoiceState&) {}

// ---- row effects ----

void sample_offset(ChannelState& c, VoiceState& v) {
  // Offsets count in units of 256 bytes, 0x10 being byte 4096; parameter 0 repeats the channel's
  // last one.
  if (c.parameter != 0) c.offset_memory = c.parameter;
  uint16_t offset = uint16_t(c.offset_memory << 8);
  if (offset < v.end)
    v.position = offset;
  else
    v.end = v.position;  // past the end: a looping voice goes to its loop, another stops
}

void position_jump(ChannelState& c, VoiceState&) {
  // One less than the wanted position, because advance_row adds one. Parameter 0 gives 255, which
  // advance_row turns into 256 & 127 = 0.
  order_position = uint8_t(c.parameter - 1);
  // A pattern break in a later channel of the same row can still set the row; one in an earlier
  // channel is overridden here.
  target_row = 0;
  jump_pending = 1;
}

void set_volume(ChannelState& c, VoiceState& v) { set_channel_volume(c, v, c.parameter); }

void pattern_break(ChannelState& c, VoiceState&) {
  // The nibbles are decimal digits: 0x32 means row 32, not 50.
  uint8_t row = uint8_t((c.parameter >> 4) * 10 + (c.parameter & 0x0F));
  target_row = row > 63 ? 0 : row;
  jump_pending = 1;
}

void set_speed(ChannelState& c, VoiceState&) {
  // A speed of 0 is ignored; values 1 to 31 set ticks per row, 32 and up the tempo.
  if (c.parameter == 0) return;
  if (c.parameter < 32) {
    mod_speed = c.parameter;
    mod_tick = 0;
  } else {
    song_clock.set_tempo(c.parameter);
  }
}

// ---- extended effects, dispatched on every tick ----

void fine_portamento_up(ChannelState& c, VoiceState& v) {
  // Extended effects are called on row ticks and between them, so the tick test makes this slide
  // once per row. A row repeated by a pattern delay passes tick 0 again and slides again.
  if (mod_tick != 0) return;
  fine_mask = 0x0F;
  portamento_up(c, v);
}

void fine_portamento_down(ChannelState& c, VoiceState& v) {
  if (mod_tick != 0) return;
  fine_mask = 0x0F;
  portamento_down(c, v);
}

void glissando_control(ChannelState& c, VoiceState&) {
  c.glissando = uint8_t((c.glissando & 0xF0) | (c.parameter & 0x0F));
}

void vibrato_waveform(ChannelState& c, VoiceState&) {
  c.wave_control = uint8_t((c.wave_control & 0xF0) | (c.parameter & 0x0F));
}

void set_finetune(ChannelState& c, VoiceState&) { c.finetune = c.parameter & 0x0F; }

// Count 0 marks the start row, any other count jumps back to it. With count 2 the first arrival
// stores 2 and jumps, the second counts down to 1 and jumps, the third reaches 0 and goes on, so
// the section is heard three times.
void pattern_loop(ChannelState& c, VoiceState&) {
  if (mod_tick != 0) return;
  uint8_t count = c.parameter & 0x0F;
  if (count == 0) {
    c.loop_row = uint8_t(row_offset / 4);
    return;
  }
  if (c.loop_count == 0)
    c.loop_count = count;
  else if (--c.loop_count == 0)
    return;
  target_row = c.loop_row;
  loop_pending = 1;
}

void tremolo_waveform(ChannelState& c, VoiceState&) {
  c.wave_control = uint8_t((c.wave_control & 0x0F) | (c.parameter << 4));
}

void set_pan(ChannelState& c, VoiceState& v) {
  if (pan_effect_enabled) v.pan = c.parameter & 0x0F;
}

void retrigger(ChannelState& c, VoiceState& v) {
  uint8_t every = c.parameter & 0x0F;
  // Tick 0 counts as a multiple, so a value of 3 at speed 6 restarts the voice on ticks 0 and 3.
  // The zero test also guards the modulo.
  if (every != 0 && mod_tick % every == 0) restart_voice(c, v);
}

void fine_volume_up(ChannelState& c, VoiceState& v) {
  if (mod_tick == 0) set_channel_volume(c, v, c.channel_volume + (c.parameter & 0x0F));
}

void fine_volume_down(ChannelState& c, VoiceState& v) {
  if (mod_tick == 0) set_channel_volume(c, v, c.channel_volume - (c.parameter & 0x0F));
}

void note_cut(ChannelState& c, VoiceState& v) {
  // A tick number at or above mod_speed is not reached within the row, and the note is then not
  // cut.
  if (mod_tick == (c.parameter & 0x0F)) set_channel_volume(c, v, 0);
}

void note_delay(ChannelState& c, VoiceState& v) {
  // process_cell has already stored the period and parked the voice at its end; this starts the
  // note when its tick comes. A delay at or above the speed leaves it unsounded.
  if (mod_tick != (c.parameter & 0x0F) || c.note_field == 0) return;
  v.sample_segment = c.instrument_segment;
  restart_voice(c, v);
  sound_period(v, c.period);
}

void pattern_delay(ChannelState& c, VoiceState&) {
  // The extra one is used up by advance_row at the end of this same tick. Parameter 2 requests 3,
  // and the row lasts three times its normal length. The delay_count test keeps the repeated rows
  // from asking again.
  if (mod_tick == 0 && delay_count == 0) delay_request = uint8_t((c.parameter & 0x0F) + 1);
}

const Effect extended_effects[16] = {
    nothing,          fine_portamento_up, fine_portamento_down, glissando_control,
    vibrato_waveform, set_finetune,       pattern_loop,         tremolo_waveform,
    set_pan,          retrigger,          fine_volume_up,       fine_volume_down,
    note_cut,         note_delay,         pattern_delay,        nothing,
};

void extended(ChannelState& c, VoiceState& v) { extended_effects[c.parameter >> 4](c, v); }

// Indexed by command. Commands with no row action of their own sound the stored period, which
// takes back any shift vibrato or arpeggio left in the step.
const Effect row_effects[16] = {
    sound_channel, sound_channel, sound_channel, sound_channel, sound_channel, sound_channel,
    sound_channel, sound_channel, sound_channel, sample_offset, sound_channel, position_jump,
    set_volume,    pattern_break, extended,      set_speed,
};

const Effect tick_effects[16] = {
    arpeggio,
    portamento_up,
    portamento_down,
    tone_portamento,
    vibrato,
    porta_and_volume_slide,
    vibrato_and_volume_slide,
    tremolo,
    nothing,
    nothing,
    volume_slide,
    nothing,
    nothing,
    nothing,
    extended,
    nothing,
};

void run_tick_effects() {
  for (int k = 0; k < channel_count; ++k) {
    ChannelState& c = mod_channels[k];
    // Command 0 is an arpeggio only when its parameter is non-zero.
    if (c.command == 0 && c.parameter == 0)
      sound_period(mod_voices[k], c.period);
    else
      tick_effects[c.command](c, mod_voices[k]);
  }
}

// Runs for any cell with a valid sample number, note or not. Without a note, volume, finetune and
// loop points change at once, while the voice keeps its segment and position until a note starts
// the new sample.
void take_instrument(ChannelState& c, VoiceState& v, const SampleInfo& s) {
  c.instrument_segment = s.location;
  c.instrument_length = s.length;
  set_channel_volume(c, v, s.volume);
  c.finetune = s.finetune;
  if (s.loop_length >= 8) {
    c.instrument_loop_start = s.loop_start;
    c.instrument_loop_length = s.loop_length;
    v.loop_start = s.loop_start;
    v.loop_end = v.end = uint16_t(s.loop_start + s.loop_length);
  } else {
    c.instrument_loop_start = c.instrument_loop_length = 0;
    v.loop_start = v.loop_end = 0;
  }
}

void process_cell(int k, FarPtr cell) {
  ChannelState& c = mod_channels[k];
  VoiceState& v = mod_voices[k];
  uint16_t word = peekw(cell);
  uint8_t sample = peekb(cell + 2);
  c.note_field = word & kCellNoteMask;
  c.command = uint8_t(word >> 12);
  c.parameter = peekb(cell + 3);
  // Only 31 samples exist: a higher number in a cell takes no instrument.
  if (sample != 0 && sample <= kSampleCount) take_instrument(c, v, mod_samples[sample - 1]);

  if (c.note_field != 0) {
    const bool extended_command = c.command == 0x0E;
    // Finetune must be set before the period lookup below; the regular dispatch at the end of the
    // cell would come too late for this note.
    if (extended_command && (c.parameter >> 4) == 0x5) c.finetune = c.parameter & 0x0F;
    // A portamento note only sets the target: the sounding sample is neither restarted nor retuned
    // here.
    if (c.command == 3 || c.command == 5) {
      set_portamento_target(c);
    } else {
      // Note codes are 2 x index + 1, so code 25 is entry 12.
      int index = c.note_field >> 1;
      if (index > 47) index = 47;
      c.period = int16_t(period_table[c.finetune][index]);
      if (extended_command && (c.parameter >> 4) == 0xD) {
        v.position = v.end;  // the note itself starts on a later tick
      } else {
        if (c.wave_control & 0x04) c.vibrato_position = 0;
        if (c.wave_control & 0x40) c.tremolo_position = 0;
        v.sample_segment = c.instrument_segment;
        v.position = 0;
        v.position_fraction = 0;
        v.end = c.instrument_length;
        sound_period(v, c.period);
      }
    }
  }
  // Runs last so that a volume command overrides the sample's default volume and a sample offset
  // works on the note just started.
  row_effects[c.command](c, v);
}

void restart_song_clock() {
  mod_speed = kDefaultSpeed;
  mod_tick = 0;
  song_clock.set_tempo(kDefaultTempo);
  song_clock.restart_phase();
}

void advance_row() {
  // The order matters: the step forward comes first, a delay takes it back, a loop replaces it,
  // and only then is the end of the pattern tested.
  row_offset = uint16_t(row_offset + 4);
  if (delay_request != 0) {
    delay_count = delay_request;
    delay_request = 0;
  }
  if (delay_count != 0 && --delay_count != 0) row_offset = uint16_t(row_offset - 4);
  if (loop_pending) {
    loop_pending = 0;
    row_offset = uint16_t(target_row * 4);
    // Cleared so that the next pattern starts at row 0 unless a break names another row.
    target_row = 0;
  }
  if (row_offset < kTrackBytes && !jump_pending) return;
  row_offset = uint16_t(target_row * 4);
  target_row = 0;
  jump_pending = 0;
  order_position = (order_position + 1) & 127;
  if (order_position >= song_length) {
    // A restart position inside the song makes it repeat; one at or past song_length makes it end.
    if (restart_position < song_length) {
      order_position = restart_position;
    } else {
      play_state_song_ended();
      order_position = 0;
    }
    restart_song_clock();
  }
  // An ended song starts no position.
  if (play_state != PLAY_ENDED) ++positions_started;
}

}  // namespace

void reset_player_run_state() {
  channel_count = song_length = restart_position = track_count = 0;
  memset(track_map, 0, sizeof track_map);
  track_store = FarPtr{};
  ems_tracks_forget();
  memset(mod_samples, 0, sizeof mod_samples);
  sample_block = 0;
  load_dos_error = 0;
  memset(mod_voices, 0, sizeof mod_voices);
  memset(mod_channels, 0, sizeof mod_channels);
  mod_speed = kDefaultSpeed;
  mod_tick = 0;
  row_offset = 0;
  order_position = 0;
  delay_count = delay_request = loop_pending = target_row = jump_pending = 0;
  fine_mask = 0xFF;
  start_position = 0;
  pan_effect_enabled = 0;
  step_constant = 0;
  positions_started = 0;
  play_state_idle();
}

// Clears channels and voices, pan included, but leaves the loaded module, step_constant and
// play_state as they are.
void sequencer_reset() {
  restart_song_clock();
  row_offset = 0;
  order_position = start_position & 127;
  positions_started = 0;
  delay_count = delay_request = loop_pending = target_row = jump_pending = 0;
  fine_mask = 0xFF;
  memset(mod_channels, 0, sizeof mod_channels);
  memset(mod_voices, 0, sizeof mod_voices);
  for (ChannelState& c : mod_channels) c.porta_direction = 1;
}

void sequencer_tick() {
  if (song_held()) return;
  // At speed 6 five calls run the effects and the sixth reads a row. After a reset the first row
  // is therefore read on the sixth call, not the first.
  if (++mod_tick < mod_speed) {
    run_tick_effects();
    return;
  }
  mod_tick = 0;
  if (delay_count != 0) {
    run_tick_effects();  // a delayed row repeats its effects, not its notes
  } else {
    // A position jump in one channel must not move the cells of the channels after it.
    const uint8_t position = order_position;
    // Tracks in expanded memory: whatever the interrupted code had in the
    // page frame is put back once the row is read.
    tracks_map_in();
    for (int k = 0; k < channel_count; ++k) {
      uint8_t track = track_map[k][position];
      // The largest offset, 255 * 256 + 252 = 65532, still fits in 16 bits.
      process_cell(k, track_store + (track * kTrackBytes + row_offset));
    }
    tracks_map_out();
  }
  // From here until the next row is read, row_offset and order_position already name the row to
  // come.
  advance_row();
}

uint8_t get_position() { return order_position; }

void set_position(uint8_t position) {
  // The tick must not see the new position with the old row or voices.
  disable();
  order_position = position & 127;
  row_offset = 0;
  ++positions_started;
  // Voices stay silent until a note gives them a segment again. mod_tick is kept, so the new row
  // waits for the current row's ticks to run out.
  for (VoiceState& v : mod_voices) v.sample_segment = 0;
  enable();
}

// Looked at only when the song runs past its last position; the next load replaces it.
void set_restart(uint8_t position) { restart_position = position; }
