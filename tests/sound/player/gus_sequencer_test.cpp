// The UltraSound sequencer on modules of a few rows: the voice records
// after a given number of ticks, and where the song goes next.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "sound/player/gus_voice.h"
#include "sound/player/player_state.h"
#include "tests/support/mod_builder.h"

namespace {

// Drives the UltraSound sequencer one tick at a time on small generated modules and checks the
// global voice records, the song state and the rows read. test_module turns placed cells into a
// module; Player loads it on a virtual PC, installs the hooks and starts the song, and its ticks()
// moves the song on. The state under test is global, so one Player should live at a time. The
// voice stages do not run here, so a trigger stays set until the sequencer or the test changes it.
// fc gives the expected frequency value for a period; the table must have been built and the
// period must lie inside it.
uint16_t fc(int period) { return gus_period_to_fc[period - kGusLowestPeriod]; }

// Filled by position in at(), which takes the row first but stores pattern, row, channel: a change
// in field order must be matched there, since three swapped ints would still compile.
struct PlacedCell {
  int pattern, row, channel;
  ModCell cell;
};

// Channel 0 in pattern 0 unless said otherwise.
PlacedCell at(int row, ModCell cell, int channel = 0, int pattern = 0) { return {pattern, row, channel, cell}; }

// Sample 1: 1,000 bytes, volume 40; sample 2: loops bytes 200..600 of
// 2,000, volume 50; sample 3: finetune -1, volume 64; sample 4: a loop of 2
// bytes; sample 5: no bytes at all. Channel 3 carries the pattern's number on row 0 (command 8 does
// nothing here), so that the rows read can be told apart.
ModBuilder test_module(const std::vector<PlacedCell>& cells, int patterns = 4) {
  // Lengths and loops are given in words and the sequencer's records are in bytes, so 500 words
  // are checked as 1,000 bytes.
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500, .volume = 40})
      .sample(2, {.length_words = 1000, .volume = 50, .loop_start_words = 100, .loop_length_words = 200})
      .sample(3, {.length_words = 100, .finetune = 0x0F, .volume = 64})
      .sample(4, {.length_words = 100, .volume = 30, .loop_start_words = 10, .loop_length_words = 1})
      .sample(5, {.length_words = 0, .volume = 20});
  std::vector<uint8_t> order;
  // Order entry p plays pattern p, so by default a pattern number is also a song position. The
  // mark makes channel 3's track different in each pattern; without it the empty tracks would be
  // shared and Player could not tell the positions apart.
  for (int p = 0; p < patterns; ++p) {
    order.push_back(uint8_t(p));
    mod.cell(p, 0, 3, {0, 0, 8, uint8_t(p)});
  }
  mod.orders(order);
  for (const PlacedCell& p : cells) mod.cell(p.pattern, p.row, p.channel, p.cell);
  return mod;
}

// The rows the sequencer read, as (order position, row).
using RowsRead = std::vector<std::pair<int, int>>;

// Filled by Player's hooks, which capture nothing and so need these at file scope. They outlive a
// Player; its constructor empties them.
std::vector<uint8_t> tempos;
int phase_restarts;

class Player {
 public:
  // The order matters: the port and DMA setting must be in place before the load, which writes the
  // samples to the card, and the frequency table and the start position before the sequencer
  // starts.
  explicit Player(const ModBuilder& mod, uint8_t first_position = 0) {
    machine::UltraSound::Settings st;
    card_ = std::make_shared<machine::UltraSound>(pc_.pc(), st);
    pc_.pc().add_device(card_);
    gus_port = st.port;
    // 0 selects programmed I/O for the sample upload.
    gus_dma = 0;
    pc_.write_file("music.dat", mod.bytes());
    // ASSERT macros cannot be used in a constructor, so the result is kept for the test to check.
    loaded_ = gus_load_module("music.dat") == 0;
    gus_build_period_to_fc();
    tempos.clear();
    phase_restarts = 0;
    gus_set_tempo_hook = [](uint8_t bpm) { tempos.push_back(bpm); };
    gus_reset_phase_hook = [] { ++phase_restarts; };
    gus_start_position = first_position;
    gus_sequencer_start();
  }
  // The module is released in the destructor's body, while pc_, whose memory it was loaded into,
  // still exists. The hooks are taken out so that later tests do not add to these records.
  ~Player() {
    gus_release_module();
    gus_set_tempo_hook = nullptr;
    gus_reset_phase_hook = nullptr;
  }
  bool loaded() const { return loaded_; }

  // Ticks, noting every row read; after each tick the voice stages' part
  // (clearing the trigger and offset) is left to `stages`.
  void ticks(int count, const std::function<void(int tick)>& stages = nullptr) {
    for (int i = 0; i < count; ++i) {
      // Must be looked at before the tick, which changes the countdown: at 1, the coming tick
      // reads a row.
      const bool reads = gus_song.tick_countdown == 1;
      gus_sequencer_tick();
      ++ticks_;
      // After a read the pointer stands 4 bytes past the cell. A track is 64 rows of 4 bytes, so
      // 516 gives 512: track 2, row 0. Without the subtraction, row 63 would count as row 0 of the
      // next track.
      if (reads) rows_.push_back({position_of_channel3(), (gus_voices[3].cell_pointer - 4) % 256 / 4});
      // The number passed on counts from 1 over the Player's whole life, not from the start of
      // this call.
      if (stages) stages(ticks_);
    }
  }
  const RowsRead& rows() const { return rows_; }

 private:
  // The order position whose track channel 3 reads.
  static int position_of_channel3() {
    const int track = (gus_voices[3].cell_pointer - 4) / 256;
    for (int q = 0; q < gus_song_length; ++q)
      if (gus_track_map[3][q] == track) return q;
    return -1;
  }

  PlayerMachine pc_;
  std::shared_ptr<machine::UltraSound> card_;
  bool loaded_ = false;
  RowsRead rows_;
  int ticks_ = 0;
};

TEST(GusSequencerTest, FrequencyTable) {
  gus_build_period_to_fc();
  const std::pair<int, uint16_t> cases[] = {{113, 1320}, {214, 697}, {428, 348}, {856, 174},
                                            {907, 164},  {54, 2762}, {908, 164}};
  // Halving the period about doubles the value: 856 gives 174, 428 gives 348.
  for (auto [period, value] : cases) EXPECT_EQ(fc(period), value) << "period " << period;
  // Period 0, as a cut note has, gives 0 and is not held to the table's range. Other periods
  // outside it are: 20 counts as 54, and 4000 as 908.
  EXPECT_EQ(gus_frequency_for(0), 0);
  EXPECT_EQ(gus_frequency_for(20), fc(54));
  EXPECT_EQ(gus_frequency_for(4000), fc(908));
}

// check sees channel 0's record once, after the last of the ticks. With ticks at 1 the row has
// just been read; 2 is the first tick between rows, and 7 reads row 1.
struct EffectCase {
  const char* name;
  std::vector<PlacedCell> cells;
  int ticks;  // row r is read on tick 6 x r + 1 at speed 6
  std::function<void(const GusVoice& v)> check;
};

TEST(GusSequencerTest, NotesAndEffects) {
  // The expectations are lambdas so that sample addresses and table values are looked up after the
  // case's module is loaded.
  const EffectCase cases[] = {
      {"the first row is read on the first tick", {at(0, {428, 1})}, 1,
       [](auto& v) {
         EXPECT_EQ(v.trigger, GUS_TRIGGER_NOTE);
         EXPECT_EQ(v.sample_number, 1);
         EXPECT_EQ(v.previous_sample, 0);
         EXPECT_EQ(v.dram_address, gus_samples[0].location);
         EXPECT_EQ(v.end_offset, 1000);
         EXPECT_EQ(v.voice_mode, GUS_MODE_ONCE);
         EXPECT_EQ(v.volume, 40);
         // The volume before this tick: the voice was at 0 until the note set 40.
         EXPECT_EQ(v.ramp_volume, 0);
         EXPECT_EQ(v.period, 428);
         EXPECT_EQ(v.frequency_control, 348);
       }},
      {"440 is nearer 428", {at(0, {440, 1})}, 1, [](auto& v) { EXPECT_EQ(v.period, 428); }},
      {"441 is nearer 453", {at(0, {441, 1})}, 1, [](auto& v) { EXPECT_EQ(v.period, 453); }},
      {"59 gets the top note, not the nearer 60", {at(0, {59, 1})}, 1, [](auto& v) { EXPECT_EQ(v.period, 56); }},
      {"60 is the next to top", {at(0, {60, 1})}, 1, [](auto& v) { EXPECT_EQ(v.period, 60); }},
      {"below the table: the top note", {at(0, {30, 1})}, 1, [](auto& v) { EXPECT_EQ(v.period, 56); }},
      {"above the table: the bottom note", {at(0, {1000, 1})}, 1, [](auto& v) { EXPECT_EQ(v.period, 856); }},
      {"a negative finetune takes its row's note", {at(0, {440, 3})}, 1,
       [](auto& v) {
         // 440 picks the same note as it does without finetune, 428, and the period then comes
         // from that note's place in the sample's own finetune row.
         EXPECT_EQ(v.period, 431);
         // Finetune -1 is kept as its four-bit form, 15.
         EXPECT_EQ(v.finetune, 15);
       }},
      {"a looping sample", {at(0, {428, 2})}, 1,
       [](auto& v) {
         EXPECT_EQ(v.voice_mode, GUS_MODE_LOOP);
         EXPECT_EQ(v.loop_start, 200);
         EXPECT_EQ(v.loop_length, 400);
         // The end of the loop, 200 + 400, not the end of the 2,000-byte sample.
         EXPECT_EQ(v.end_offset, 600);
       }},
      {"a loop of 2 bytes plays once", {at(0, {428, 4})}, 1,
       [](auto& v) {
         // A loop length of one word is how a MOD file says that there is no loop, so the voice
         // plays all 200 bytes once.
         EXPECT_EQ(v.voice_mode, GUS_MODE_ONCE);
         EXPECT_EQ(v.end_offset, 200);
       }},
      {"a sample alone asks for a switch", {at(0, {428, 1}), at(1, {0, 2})}, 7,
       [](auto& v) {
         // The new sample replaces the row-0 note trigger, which is still set here. The volume
         // goes to the new sample's 50, while ramp_volume keeps the 40 it starts from and the
         // pitch stays.
         EXPECT_EQ(v.trigger, GUS_TRIGGER_SAMPLE);
         EXPECT_EQ(v.sample_number, 2);
         EXPECT_EQ(v.previous_sample, 1);
         EXPECT_EQ(v.volume, 50);
         EXPECT_EQ(v.ramp_volume, 40);
         EXPECT_EQ(v.period, 428);
       }},
      {"a sample number above 31 is no sample", {at(0, {428, 1}), at(1, {856, 40})}, 7,
       [](auto& v) {
         // The note in the cell still counts; the sample and volume stay those of row 0.
         EXPECT_EQ(v.sample_number, 1);
         EXPECT_EQ(v.period, 856);
         EXPECT_EQ(v.volume, 40);
       }},
      {"9FF on 1,000 bytes starts at 999", {at(0, {428, 1, 9, 0xFF})}, 1,
       [](auto& v) { EXPECT_EQ(v.start_offset, 999); }},
      {"902", {at(0, {428, 1, 9, 0x02})}, 1, [](auto& v) { EXPECT_EQ(v.start_offset, 512); }},
      // No last byte to hold to: the start, not an offset past the sample.
      {"910 on an empty sample starts at 0", {at(0, {428, 5, 9, 0x10})}, 1,
       [](auto& v) {
         EXPECT_EQ(v.end_offset, 0);
         EXPECT_EQ(v.start_offset, 0);
       }},
      {"900 is no offset, there is no memory", {at(0, {428, 1, 9, 0x02}), at(1, {428, 1, 9, 0})}, 7,
       [](auto& v) { EXPECT_EQ(v.start_offset, 0); }},
      {"C50 is 64 at most", {at(0, {428, 1, 0xC, 0x50})}, 1, [](auto& v) { EXPECT_EQ(v.volume, 64); }},
      {"EA3 and EB5", {at(0, {428, 1, 0xE, 0xA3}), at(1, {0, 0, 0xE, 0xB5})}, 7,
       [](auto& v) { EXPECT_EQ(v.volume, 38); }},
      {"E8y sets the wanted pan only", {at(0, {428, 1, 0xE, 0x8A})}, 1,
       [](auto& v) { EXPECT_EQ(v.pan_state, 0x3A); }},
      {"E12 once, on the row", {at(0, {428, 1, 0xE, 0x12})}, 3,
       [](auto& v) {
         // 428 - 2, once: the two ticks after the row do not slide further.
         EXPECT_EQ(v.period, 426);
         EXPECT_EQ(v.frequency_control, fc(426));
       }},
      {"E2F from 856 stays at 856", {at(0, {856, 1, 0xE, 0x2F})}, 1, [](auto& v) { EXPECT_EQ(v.period, 856); }},
      {"100 leaves the period", {at(0, {428, 1, 1, 0})}, 4, [](auto& v) { EXPECT_EQ(v.period, 428); }},
      {"200 leaves the period", {at(0, {428, 1, 2, 0})}, 4, [](auto& v) { EXPECT_EQ(v.period, 428); }},
      {"1FF from 120 stops at the row's last entry, not 113", {at(0, {120, 1, 1, 0xFF})}, 2,
       [](auto& v) {
         // 120 - 255 would fall below zero, so the slide is held at the row's last entry.
         EXPECT_EQ(v.period, 56);
         EXPECT_EQ(v.frequency_control, fc(56));
       }},
      {"1FF with finetune -1 stops at that row's end", {at(0, {120, 3, 1, 0xFF})}, 2,
       [](auto& v) { EXPECT_EQ(v.period, period_table[15][47]); }},
      {"2FF from 808 stops at 856", {at(0, {808, 1, 2, 0xFF})}, 2, [](auto& v) { EXPECT_EQ(v.period, 856); }},
      {"3xx starts no note", {at(0, {428, 1}), at(1, {214, 0, 3, 0x10})}, 7,
       [](auto& v) {
         EXPECT_EQ(v.trigger, GUS_TRIGGER_NOTE);  // still the row-0 note: the stages did not run here
         EXPECT_EQ(v.period, 428);
         // The cell's note becomes the target; period itself moves on the ticks after the row.
         EXPECT_EQ(v.note_period, 214);
       }},
      {"3xx slides towards the last note", {at(0, {428, 1}), at(1, {214, 0, 3, 0x40})}, 10,
       [](auto& v) {
         // Row 1 is read on tick 7 and ticks 8 to 10 slide by 64 each: 428 - 192 = 236, not yet at
         // the target of 214.
         EXPECT_EQ(v.period, 428 - 3 * 0x40);
         EXPECT_EQ(v.frequency_control, fc(428 - 3 * 0x40));
       }},
      {"300 goes on with the remembered speed, and stops at the target",
       {at(0, {428, 1}), at(1, {214, 0, 3, 0x40}), at(2, {0, 0, 3, 0})}, 17,
       [](auto& v) { EXPECT_EQ(v.period, 214); }},
      {"3xx without a note after 428 stays at 428", {at(0, {428, 1}), at(1, {0, 0, 3, 0x08})}, 12,
       [](auto& v) { EXPECT_EQ(v.period, 428); }},
      {"arpeggio 047 on the row", {at(0, {428, 1, 0, 0x47})}, 1,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(428)); }},
      {"arpeggio 047 first tick +4", {at(0, {428, 1, 0, 0x47})}, 2,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(339)); }},
      {"arpeggio 047 second tick +7", {at(0, {428, 1, 0, 0x47})}, 3,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(285)); }},
      {"arpeggio 047 third tick the note", {at(0, {428, 1, 0, 0x47})}, 4,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(428)); }},
      {"arpeggio 0FF on note 40 stays at the top", {at(0, {85, 1, 0, 0xFF})}, 2,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(56)); }},
      {"vibrato 48F one tick in", {at(0, {428, 1, 4, 0x8F})}, 2,
       [](auto& v) {
         // Position 32: sine entry 8 (180) x 15 >> 7 = 21, below the note.
         EXPECT_EQ(v.vibrato_position, 32);
         EXPECT_EQ(v.frequency_control, fc(428 - 21));
         // Vibrato bends the frequency value alone. The period stays on the note, so the offsets
         // do not add up from tick to tick.
         EXPECT_EQ(v.period, 428);
       }},
      {"vibrato in its second half goes above", {at(0, {428, 1, 4, 0x8F})}, 6,
       [](auto& v) {
         // Five ticks after the row, 32 steps each. 160 is 128 + 32, so the sine entry is that of
         // position 32 with the sign turned.
         EXPECT_EQ(v.vibrato_position, 160);  // sine entry 8 again, bit 7 set
         EXPECT_EQ(v.frequency_control, fc(428 + 21));
       }},
      {"400 repeats the remembered vibrato", {at(0, {428, 1, 4, 0x8F}), at(1, {0, 0, 4, 0x00})}, 7,
       [](auto& v) {
         // The remembered 8F takes the place of the cell's 00.
         EXPECT_EQ(v.parameter, 0x8F);
         // Below command 7 the row keeps the last tick's offset.
         EXPECT_EQ(v.frequency_control, fc(428 + 21));
       }},
      {"vibrato is held inside the finetune row", {at(0, {60, 1, 4, 0x8F})}, 2,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(56)); }},
      {"a row of command 7 or more ends the vibrato offset", {at(0, {428, 1, 4, 0x8F}), at(1, {0, 0, 8, 0})}, 7,
       [](auto& v) { EXPECT_EQ(v.frequency_control, fc(428)); }},
      {"tremolo 7xy plays the note unchanged", {at(0, {428, 1, 7, 0x8F})}, 5,
       [](auto& v) {
         EXPECT_EQ(v.volume, 40);
         EXPECT_EQ(v.frequency_control, fc(428));
       }},
      {"A02 slides down each tick", {at(0, {428, 1, 0xA, 0x02})}, 6, [](auto& v) { EXPECT_EQ(v.volume, 30); }},
      {"A50 stops at 64", {at(0, {428, 1, 0xA, 0x50})}, 6, [](auto& v) { EXPECT_EQ(v.volume, 64); }},
      {"5xy slides volume and goes on towards the note",
       {at(0, {428, 1}), at(1, {214, 0, 3, 0x10}), at(2, {0, 0, 5, 0x03})}, 15,
       [](auto& v) {
         // Row 2 is read on tick 13, so ticks 14 and 15 slide the volume: 40 - 6 = 34. The period
         // had five steps of 16 in row 1 and gets two more here: 428 - 80 - 32 = 316.
         EXPECT_EQ(v.volume, 40 - 2 * 3);
         EXPECT_EQ(v.period, 428 - 5 * 16 - 2 * 16);
       }},
      {"ramp_volume is the volume before this tick", {at(0, {428, 1, 0xA, 0x02})}, 3,
       [](auto& v) {
         // Tick 2 goes from 40 to 38 and tick 3 from 38 to 36, so the ramp runs from 38 to 36.
         EXPECT_EQ(v.ramp_volume, 38);
         EXPECT_EQ(v.volume, 36);
       }},
      {"EC0 never cuts", {at(0, {428, 1, 0xE, 0xC0})}, 6,
       [](auto& v) {
         EXPECT_EQ(v.period, 428);
         EXPECT_EQ(v.frequency_control, fc(428));
       }},
      {"EC3 cuts on the third tick", {at(0, {428, 1, 0xE, 0xC3})}, 4,
       [](auto& v) {
         // The cut clears the period as well as the frequency value. A later row that works the
         // frequency out from the period therefore still gets 0, as the next case checks.
         EXPECT_EQ(v.period, 0);
         EXPECT_EQ(v.frequency_control, 0);
       }},
      {"a cut note stays still under a row of command 8", {at(0, {428, 1, 0xE, 0xC1}), at(1, {0, 0, 8, 0})}, 7,
       [](auto& v) { EXPECT_EQ(v.frequency_control, 0); }},
      {"ED0 starts the note on its row", {at(0, {428, 1, 0xE, 0xD0})}, 1,
       [](auto& v) {
         EXPECT_EQ(v.trigger, GUS_TRIGGER_NOTE);
         EXPECT_EQ(v.period, 428);
       }},
      {"ED3 holds the note on its row", {at(0, {856, 1}), at(1, {428, 2, 0xE, 0xD3})}, 7,
       [](auto& v) {
         // Row 0's trigger was never cleared by the stages, so this shows that a delayed note
         // takes it away on its row. The note waits in note_period, while the sample number
         // changes at once.
         EXPECT_EQ(v.trigger, GUS_TRIGGER_NONE);
         EXPECT_EQ(v.period, 856);
         EXPECT_EQ(v.note_period, 428);
         EXPECT_EQ(v.sample_number, 2);
       }},
      {"ED3 starts it on the third tick", {at(0, {856, 1}), at(1, {428, 2, 0xE, 0xD3})}, 10,
       [](auto& v) {
         // Tick 7 read the row, so tick 10 is the third after it.
         EXPECT_EQ(v.trigger, GUS_TRIGGER_NOTE);
         EXPECT_EQ(v.period, 428);
         EXPECT_EQ(v.frequency_control, fc(428));
       }},
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine and a new load for each case, so no remembered speed, vibrato or volume
    // reaches the next.
    Player player(test_module(c.cells));
    ASSERT_TRUE(player.loaded());
    player.ticks(c.ticks);
    c.check(gus_voices[0]);
  }
}

TEST(GusSequencerTest, Retrigger) {
  // Speed 12, so that one row holds ticks 1 to 11.
  Player player(test_module({at(0, {428, 1, 0xE, 0x93}), at(0, {0, 0, 0xF, 0x0C}, 1)}));
  std::vector<int> triggered;
  player.ticks(12, [&](int tick) {
    // ticks() counts from 1; less 1, it is the tick within the row, with 0 for the row itself.
    if (gus_voices[0].trigger == GUS_TRIGGER_NOTE) triggered.push_back(tick - 1);
    // Without this the note's trigger would stay set and every tick would count as a retrigger.
    gus_voices[0].trigger = GUS_TRIGGER_NONE;  // what the voice stages do
  });
  // 0 is the note itself, then every third tick. The speed set on channel 1 already holds for this
  // row; at speed 6 a new row would come on the seventh tick.
  EXPECT_EQ(triggered, (std::vector<int>{0, 3, 6, 9}));
}

TEST(GusSequencerTest, PatternBreaksAndJumps) {
  // Dxy is read as two decimal digits: 15h is row 15, while 5Fh makes 5 x 10 + 15 = 65 and 99h
  // makes 99, both held to 63. With Bxx in the same row, B gives the position and D the row.
  struct Case {
    const char* name;
    std::vector<PlacedCell> cells;
    RowsRead first_rows;
  } cases[] = {
      {"D15", {at(2, {0, 0, 0xD, 0x15})}, {{0, 0}, {0, 1}, {0, 2}, {1, 15}, {1, 16}}},
      {"D5F goes on at row 63", {at(2, {0, 0, 0xD, 0x5F})}, {{0, 0}, {0, 1}, {0, 2}, {1, 63}, {2, 0}}},
      {"D99 goes on at row 63", {at(2, {0, 0, 0xD, 0x99})}, {{0, 0}, {0, 1}, {0, 2}, {1, 63}, {2, 0}}},
      {"B02", {at(1, {0, 0, 0xB, 0x02})}, {{0, 0}, {0, 1}, {2, 0}, {2, 1}}},
      {"B02 and D03 in one row",
       {at(1, {0, 0, 0xB, 0x02}), at(1, {0, 0, 0xD, 0x03}, 1)},
       {{0, 0}, {0, 1}, {2, 3}, {2, 4}}},
      {"E6y and EEy do nothing",
       {at(0, {0, 0, 0xE, 0x60}), at(1, {0, 0, 0xE, 0x61}), at(2, {0, 0, 0xE, 0xE3})},
       {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Player player(test_module(c.cells));
    // The last expected row needs just its first tick: five rows take 4 x 6 + 1 = 25 ticks. A row
    // lengthened by EEy would therefore come up short.
    player.ticks(int(c.first_rows.size() - 1) * 6 + 1);
    EXPECT_EQ(player.rows(), c.first_rows);
  }
}

TEST(GusSequencerTest, SpeedAndTempo) {
  Player player(test_module(
      {at(0, {0, 0, 0xF, 0x00}), at(1, {0, 0, 0xF, 0x02}), at(3, {0, 0, 0xF, 0x20}), at(4, {0, 0, 0xF, 0xFF})}));
  // F00 leaves speed 6, so row 1 comes on tick 7. F02 there makes rows 2 to 5 come on ticks 9, 11,
  // 13 and 15.
  player.ticks(15);
  EXPECT_EQ(player.rows(), (RowsRead{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}));
  EXPECT_EQ(gus_song.speed, 2);
  // Not held to the mixing drivers' 76..202.
  EXPECT_EQ(tempos, (std::vector<uint8_t>{32, 255}));
}

TEST(GusSequencerTest, GetPositionIsThePositionAfterTheOnePlaying) {
  Player player(test_module({}));
  // Before the first row is read the position is not yet one ahead.
  EXPECT_EQ(gus_get_position(), 0);
  player.ticks(1);
  EXPECT_EQ(gus_get_position(), 1);
  // Row 63 is read on tick 63 x 6 + 1 = 379, and tick 385 reads the next position's first row.
  player.ticks(63 * 6);
  EXPECT_EQ(gus_get_position(), 1);  // row 63 of position 0
  player.ticks(6);
  EXPECT_EQ(gus_get_position(), 2);
}

TEST(GusSequencerTest, SongEndWithAValidRestart) {
  // Position 0 at speed 3 (F03); position 1 has two rows (D00 on row 1).
  ModBuilder mod = test_module({at(0, {0, 0, 0xF, 0x03}), at(1, {0, 0, 0xD, 0x00}, 0, 1)}, 2);
  // Valid because it is below the song length of 2.
  mod.restart(1);
  Player player(mod);
  // F03 holds from its own row on, so position 0 takes 64 x 3 = 192 ticks. Tick 193 reads row 0 of
  // position 1 and tick 196 reads row 1.
  player.ticks(64 * 3 + 4);
  ASSERT_EQ(player.rows().back(), (std::pair<int, int>{1, 1}));
  // Starting the song does not call the tempo hook, so the 125 found later comes from the song's
  // end.
  EXPECT_TRUE(tempos.empty());
  // The song ends: on at position 1 with speed 6 and 125 BPM again, and
  // the restart's first row lasts one tick, the next six.
  player.ticks(3);
  EXPECT_EQ(player.rows().back(), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(tempos, (std::vector<uint8_t>{125}));
  EXPECT_EQ(phase_restarts, 1);
  EXPECT_EQ(gus_song.play_state, GUS_SONG_PLAYING);
  player.ticks(1);
  EXPECT_EQ(player.rows().back(), (std::pair<int, int>{1, 1}));
  // Shows that speed 6 is back: five ticks read no row, and the sixth reads D00's target, which
  // ends the song a second time.
  const size_t before = player.rows().size();
  player.ticks(5);
  EXPECT_EQ(player.rows().size(), before);
  player.ticks(1);
  EXPECT_EQ(player.rows().back(), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(phase_restarts, 2);
}

TEST(GusSequencerTest, SongEndWithoutAValidRestartEndsTheSong) {
  ModBuilder mod = test_module({at(0, {0, 0, 0xD, 0x00}), at(0, {0, 0, 0xD, 0x00}, 0, 1)}, 2);
  // Equal to the song length of 2, so one past the last position. The song is marked as ended and
  // goes on from position 0.
  mod.restart(2);
  Player player(mod);
  // D00 on row 0 makes each position one row long: position 0 on tick 1, position 1 on tick 7, and
  // the end of the song on tick 13.
  player.ticks(1 + 6);
  EXPECT_EQ(gus_song.play_state, GUS_SONG_PLAYING);
  player.ticks(6);
  EXPECT_EQ(gus_song.play_state, GUS_SONG_ENDED);
  EXPECT_EQ(player.rows(), (RowsRead{{0, 0}, {1, 0}, {0, 0}}));
  EXPECT_EQ(gus_get_position(), 1);
  // The rows go on being read, from one tick later.
  player.ticks(1);
  EXPECT_EQ(player.rows().size(), 4u);
  EXPECT_EQ(gus_song.play_state, GUS_SONG_ENDED);
}

TEST(GusSequencerTest, PositionsBeyondTheSongEndIt) {
  struct Case {
    const char* name;
    int song_length;
    uint8_t jump;
    std::pair<int, int> second_row;
  } cases[] = {
      // B7F on a 4-position song asks for position 127: a song end, restart 0.
      {"a jump past the song length", 4, 0x7F, {0, 0}},
      // A song length of 200 plays as 128: B90 asks for position 144.
      {"a jump past 127 in a song of 200", 200, 0x90, {0, 0}},
      {"a jump to 127 in a song of 200", 200, 0x7F, {127, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pattern 0 everywhere but at position 127, which plays pattern 1.
    ModBuilder mod = test_module({at(0, {0, 0, 0xB, c.jump})}, 2);
    // Entry 1 is set back to pattern 0, as test_module had given it pattern 1. Position 127 is
    // then the one place with a different channel 3 track, which is how reaching it is recognised;
    // all others are reported as 0.
    mod.song_length(uint8_t(c.song_length)).order_entry(1, 0).order_entry(127, 1);
    Player player(mod);
    player.ticks(7);
    ASSERT_EQ(player.rows().size(), 2u);
    EXPECT_EQ(player.rows()[1], c.second_row);
    // Running past the end counts as an ordinary restart, so the song is not marked as ended.
    EXPECT_EQ(gus_song.play_state, GUS_SONG_PLAYING);
  }
}

TEST(GusSequencerTest, SetPositionAndRestart) {
  Player player(test_module({at(0, {428, 1}), at(0, {0, 0, 0xD, 0x10}, 2)}));
  player.ticks(1);
  ASSERT_EQ(gus_voices[0].volume, 40);
  gus_set_position(0x82);  // low 7 bits: position 2
  // The new position is given back as it is until its first row is read, not one ahead as during
  // play.
  EXPECT_EQ(gus_get_position(), 2);
  // A change of position silences the voices at once, so the old note does not sound on into the
  // new place.
  EXPECT_EQ(gus_voices[0].volume, 0);
  EXPECT_EQ(gus_voices[0].trigger, GUS_TRIGGER_NONE);
  // Six ticks at speed 6 hold exactly one row read, wherever in the row the change came.
  player.ticks(6);
  // The break read on row 0 does not carry over: position 2 starts at row 0.
  EXPECT_EQ(player.rows(), (RowsRead{{0, 0}, {2, 0}}));
  gus_set_restart(3);
  EXPECT_EQ(gus_restart_position, 3);
}

TEST(GusSequencerTest, SixChannelsPlaySixVoices) {
  ModBuilder mod(6);
  for (int k = 0; k < 6; ++k) mod.cell(0, 0, k, {uint16_t(428 - 12 * k), 1, 0, 0});
  Player player(mod);
  player.ticks(1);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(gus_voices[k].trigger, GUS_TRIGGER_NOTE) << "channel " << k;
    // The two halves hold the present and the wanted pan, equal at the start; E8y changes the low
    // one.
    EXPECT_EQ(gus_voices[k].pan_state, (k == 1 || k == 2 || k == 5) ? 0xCC : 0x33) << "channel " << k;
  }
  for (int k = 6; k < 8; ++k) {
    EXPECT_EQ(gus_voices[k].trigger, GUS_TRIGGER_NONE);
    // The loader points channels the module lacks at track 0, so a pointer still at 0 shows that
    // the sequencer read no cell for them.
    EXPECT_EQ(gus_voices[k].cell_pointer, 0);
  }
}

}  // namespace
