// What the UltraSound driver's module player shares with its voice stages:
// the loaded module (tracks with cells as in the file, samples in card
// memory), one GusVoice per channel written by the sequencer on each tick and
// read by the voice stages a few milliseconds later, the song state, and the
// hooks through which the player reaches the card code.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int kGusChannels = 8;  // records exist for eight; gus_channel_count are played
constexpr int kGusSamples = 31;
constexpr int kGusOrderPositions = 128;
constexpr uint16_t kGusTrackBytes = 256;  // 64 rows of 4-byte cells, as in the file

// period_to_fc covers the periods 54..908.
constexpr uint16_t kGusLowestPeriod = 54;
constexpr uint16_t kGusHighestPeriod = 908;

// Values of GusVoice::trigger.
constexpr uint8_t GUS_TRIGGER_NONE = 0;
constexpr uint8_t GUS_TRIGGER_SAMPLE = 1;  // a sample number came without a note
constexpr uint8_t GUS_TRIGGER_NOTE = 2;    // start the note

// Values of GusVoice::voice_mode (written to the voice control register).
constexpr uint8_t GUS_MODE_ONCE = 0;
constexpr uint8_t GUS_MODE_LOOP = 8;

// Values of GusSong::play_state.
constexpr uint8_t GUS_SONG_PLAYING = 0;
constexpr uint8_t GUS_SONG_ENDED = 3;

// One sample of the module as the UltraSound loader keeps it. Lengths and
// loop points in bytes.
struct GusSample {
  uint16_t length;   // 0 = empty: no card memory, plays nothing
  uint8_t volume;    // 0..64
  uint8_t finetune;  // 0..15: row of period_table (8..15 stand for -8..-1)
  uint16_t loop_start;
  uint16_t loop_length;
  uint32_t location;  // card address of the first byte (20 bits), 32-byte aligned
};

// One channel: the sequencer writes it on the tick, the voice stages read
// the fields marked [stages] and clear trigger and start_offset once done.
struct GusVoice {
  uint32_t dram_address;       // [stages] card address of the current sample's first byte
  uint16_t frequency_control;  // [stages] value for the voice's frequency register; 0 after a cut
  uint16_t volume;             // [stages] 0..64
  uint16_t ramp_volume;        // [stages] 0..64, volume at the start of this tick; ramped from
  uint16_t finetune;           // current sample's finetune: the row of period_table
  uint16_t loop_start;         // [stages] bytes from dram_address
  uint16_t loop_length;        // [stages] bytes
  uint16_t end_offset;         // [stages] bytes from dram_address: length, or loop end when looping
  uint8_t voice_mode;          // [stages] GUS_MODE_LOOP when the loop is longer than 2 bytes
  uint16_t period;             // current Amiga period
  uint8_t command;             // effect of the current row
  uint8_t parameter;           // its parameter, possibly replaced by a remembered one
  uint8_t vibrato_position;    // phase: bits 2..6 index the sine, bit 7 the sign
  uint8_t vibrato_depth;       // low nibble value
  uint8_t vibrato_speed;       // kept in the high nibble
  uint16_t note_period;        // period of the last note read; tone portamento target
  uint8_t porta_speed;
  uint16_t tick_counter;         // ticks since the row was read; reset by the retrigger
  uint16_t sample_number;        // [stages] 1..31, 0 before the first
  uint16_t previous_sample;      // [stages]
  uint16_t arpeggio_periods[3];  // base, +x, +y
  uint16_t arpeggio_index;       // 0, 1, 2
  uint8_t trigger;               // [stages] GUS_TRIGGER_*
  uint8_t pan_state;             // [stages] high nibble: pan on the card; low nibble: wanted (0..15)
  uint16_t start_offset;         // [stages] bytes into the sample to start or jump to; 0 = none
  uint16_t cell_pointer;         // byte offset in gus_track_store of the next cell
};

// Where the song stands.
struct GusSong {
  uint8_t speed;           // ticks per row, 1..31
  uint8_t tick_countdown;  // ticks until the next row is read
  uint8_t row_counter;     // row about to be read; 64 = the pattern is finished
  uint8_t start_row;       // row the next pattern starts at (pattern break)
  uint8_t next_order;      // order position to start next; get_position reports it
  uint8_t play_state;      // GUS_SONG_PLAYING or GUS_SONG_ENDED
};

// ---- the loaded module (gus_loader.cpp) ----
extern uint8_t gus_channel_count;  // 4, 6 or 8
extern uint8_t gus_song_length;
extern uint8_t gus_restart_position;  // set by init and set_restart, replaced by every load
extern uint8_t gus_start_position;    // order position play starts from; init stores it
extern uint8_t gus_track_count;
extern uint8_t gus_track_map[kGusChannels][kGusOrderPositions];
extern FarPtr gus_track_store;  // track t at offset t * 256
extern GusSample gus_samples[kGusSamples];
extern uint32_t gus_card_memory_next;  // next free card address after the uploads
extern uint16_t gus_load_dos_error;    // DOS error code of a failed open

// Card settings the upload uses; defined with the loader, set by the back
// end's init.
extern uint16_t gus_port;  // GF1 base, 2x0h
extern uint8_t gus_dma;    // 0 = programmed I/O, else the DMA channel 1..7

// Set by the back end: resets the GF1 (called by the load between parsing
// and the upload, and by release).
extern void (*gus_reset_card_hook)();

// Loads a MOD file of 4, 6 or 8 channels and sends its samples to card
// memory. Returns the failure flag (0 loaded, 1 failed). Not while playing.
uint16_t gus_load_module(const char* name);
// Frees what a load left allocated and clears the module, the voices and
// the song (gus_channel_count back to 4). Does not reset the card.
void gus_release_module();

// Copies words 16-bit words from buffer to card memory at address, with the
// last byte repeated once after them (twice by DMA); by programmed I/O when
// gus_dma is 0 (or 4, the cascade channel), else by DMA. flip_sign inverts
// the top bit of every byte on the way (unsigned data to signed). Sets
// gus_card_memory_next just past what it wrote. A DMA transfer that never
// reaches terminal count is sent again by programmed I/O, and the rest of
// the load goes that way.
void gus_upload_sample(FarPtr buffer, uint16_t words, uint32_t address, uint8_t flip_sign);

// ---- the sequencer (gus_sequencer.cpp) ----
extern GusVoice gus_voices[kGusChannels];
extern GusSong gus_song;
// Frequency register value for periods 54..908, index period - 54.
extern uint16_t gus_period_to_fc[kGusHighestPeriod - kGusLowestPeriod + 1];
extern const uint8_t gus_sine_table[32];

// Set by the back end: the tempo in BPM (not clamped), and a restart of the
// tick phase from 0. Called from the tick by Fxx and at the song's end.
extern void (*gus_set_tempo_hook)(uint8_t bpm);
extern void (*gus_reset_phase_hook)();

// Fills gus_period_to_fc (play does this, with interrupts disabled).
void gus_build_period_to_fc();
// The sequencer's part of play: song from gus_start_position, speed 6, first
// row on the first tick, volumes and frequencies 0, default pans. The back
// end sets the tempo and phase itself.
void gus_sequencer_start();
// One player tick: reads a row or runs the tick effects. Writes only the
// GusVoice records and the song state, never the card.
void gus_sequencer_tick();
// The frequency value of a period: 0 for period 0 (a cut note stays still),
// periods outside 54..908 held at the table's ends.
uint16_t gus_frequency_for(uint16_t period);

uint8_t gus_get_position();
// Holds the interrupts off while it moves the song to the position (low 7
// bits), row 0, with every channel's volume and trigger 0.
void gus_set_position(uint8_t position);
void gus_set_restart(uint8_t position);
