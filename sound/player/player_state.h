// The module as the loader leaves it and the player state the sequencer keeps
// for the mixing drivers: what a voice plays (read by the mixer every tick),
// what each channel remembers between rows, and where the song stands.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/player/play_state.h"

constexpr int kMaxChannels = 8;
constexpr int kSampleCount = 31;
constexpr int kOrderPositions = 128;
constexpr int kTrackRows = 64;
constexpr uint16_t kTrackBytes = 256;  // 64 rows of 4-byte cells

// One sample of the module. Lengths and loop points are in bytes.
struct SampleInfo {
  uint16_t length;   // 0 = empty sample
  uint8_t volume;    // 0..64
  uint8_t finetune;  // 0..15: row of period_table (8..15 stand for -8..-1)
  uint16_t loop_start;
  uint16_t loop_length;  // the loop is played only when 8 bytes or more
  uint16_t location;     // paragraph of the sample's first byte
};

// The voice of one channel: written by the sequencer, read (and advanced)
// by the mixer. Hot fields first.
struct VoiceState {
  uint16_t sample_segment;     // 0 = silent
  uint16_t position;           // byte offset within the sample's segment
  uint16_t position_fraction;  // the 8-bit mixer uses only the low 8 bits
  uint32_t step;               // step_constant / period; 8.8 in the low 16 bits for the 8-bit mixer
  uint16_t end;                // the voice stops or loops when it gets here
  uint16_t loop_start;
  uint16_t loop_end;  // 0 = no loop
  uint8_t volume;     // 0..64, after tremolo and cuts
  uint8_t pan;        // 0..15, pan mixer only
};

// What a channel remembers between rows and ticks.
struct ChannelState {
  uint16_t note_field;  // 0, a note code (2 x index + 1) or, with commands 3 and 5, a raw period
  uint8_t command;      // 0..15
  uint8_t parameter;
  uint16_t instrument_segment;
  uint16_t instrument_length;
  uint16_t instrument_loop_start;   // 0 when the instrument does not loop
  uint16_t instrument_loop_length;  // 0 when the instrument does not loop
  int16_t period;
  uint8_t finetune;
  uint8_t channel_volume;
  uint8_t porta_direction;  // 0: the period rises towards the target, else it falls
  uint8_t porta_speed;
  uint16_t porta_target;    // 0 = no slide in progress
  uint8_t vibrato_command;  // speed in the high nibble, depth in the low
  uint8_t vibrato_position;
  uint8_t tremolo_command;
  uint8_t tremolo_position;
  uint8_t wave_control;  // bits 0-1 vibrato wave, 2 vibrato reset on note, 4-5 tremolo wave, 6 tremolo reset
  uint8_t glissando;     // low nibble non-zero: tone portamento in semitones
  uint8_t offset_memory;
  uint8_t loop_row;
  uint8_t loop_count;
};

// ---- the loaded module ----
extern uint8_t channel_count;  // 4 or 8
extern uint8_t song_length;
extern uint8_t restart_position;  // replaced by every load, and by set_restart
extern uint8_t track_count;
extern uint8_t track_map[kMaxChannels][kOrderPositions];
extern FarPtr track_store;  // track t at offset t * 256; cells as below
extern SampleInfo mod_samples[kSampleCount];
extern uint16_t sample_block;  // DOS block of all sample data, 0 when none held
// The DOS error code of the last failed open, for the driver's result word.
extern uint16_t load_dos_error;

// A cell as kept in a track: a little-endian word with the note field in
// bits 0-11 and the command in bits 12-15, then sample number, parameter.
constexpr uint16_t kCellNoteMask = 0x0FFF;

// ---- sequencer state ----
extern VoiceState mod_voices[kMaxChannels];
extern ChannelState mod_channels[kMaxChannels];
extern uint8_t mod_speed;    // ticks per row
extern uint8_t mod_tick;     // 0 = the tick on which the row is read
extern uint16_t row_offset;  // row x 4; 256 or more ends the pattern
extern uint8_t order_position;
extern uint8_t delay_count;
extern uint8_t delay_request;
extern uint8_t loop_pending;
extern uint8_t target_row;
extern uint8_t jump_pending;
extern uint8_t fine_mask;
// Order position sequencer_reset starts from; init stores sound_config's.
extern uint8_t start_position;
// E8y moves a voice's pan only in the drivers whose mixer pans (set to 1 there).
extern uint8_t pan_effect_enabled;

// Computed by play from the output rate; a voice's step is step_constant / period.
extern uint32_t step_constant;

extern const uint16_t period_table[16][48];
extern const uint8_t sine_table[32];

// Loads a MOD file from the current directory into DOS memory. Returns the
// failure flag (0 loaded, 1 failed). Must not run while music plays. The
// back end's own working storage (the mix block) is taken by
// allocate_working once the file is open, so a file that cannot be opened
// leaves nothing allocated; the back end's release frees it. With
// tracks_in_ems the track store is four pages of expanded memory
// (ems_tracks.h), and the load fails without them.
uint16_t load_module(const char* name, bool (*allocate_working)() = nullptr, bool tracks_in_ems = false);
// Frees the sample block and the track store, whatever a load (failed or
// not) left allocated; safe to call more than once.
void release_module();

// The module and the song as a freshly loaded program has them: nothing
// loaded (blocks of a machine that is gone are forgotten, not freed).
void reset_player_run_state();

void sequencer_reset();
void sequencer_tick();
uint8_t get_position();
void set_position(uint8_t position);
void set_restart(uint8_t position);
