// The pattern sequencer on modules of a few rows: the voice and channel
// state after a given number of ticks, and where the song goes next.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"
#include "tests/support/mod_builder.h"

namespace {

// Steps are fixed-point with 256 as one, hence the factor of 256. The product divided by 22,050 is
// about 41558.4, and the fraction is dropped.
constexpr uint32_t kStepConstant = 41558;  // 3,579,540 x 256 / 22,050
// Whole-number division, so close periods can share a step: 428 and 426 both give 97. For this
// reason the fine-slide cases look at the channel's period, where a change of two shows, and not
// at the voice's step.
uint32_t step_of(int period) { return kStepConstant / uint32_t(period); }

// The cell's initializer runs period, sample, command, parameter, so {428, 1, 0xE, 0x53} is period
// 428 with sample 1 and effect E53. Fields left out are zero, which means no note, no sample or no
// effect.
struct PlacedCell {
  int pattern, row, channel;
  ModCell cell;
};

// Channel 0 in pattern 0 unless said otherwise.
PlacedCell at(int row, ModCell cell, int channel = 0, int pattern = 0) { return {pattern, row, channel, cell}; }

// Sample 1 plain, sample 2 looping from byte 200 to 600, sample 3 finetune -1.
ModBuilder test_module(const std::vector<PlacedCell>& cells) {
  ModBuilder mod(4);
  // Lengths and loop points are given in words but the player's tables hold bytes. Sample 1 is
  // therefore 2000 bytes long, and sample 2 loops over 400 bytes from 200. The different volumes,
  // 40, 50 and 64, let a check tell which sample was taken.
  mod.sample(1, {.length_words = 1000, .volume = 40})
      .sample(2, {.length_words = 1000, .volume = 50, .loop_start_words = 100, .loop_length_words = 200})
      .sample(3, {.length_words = 100, .finetune = 0x0F, .volume = 64})
      .orders({0, 1, 2, 3});
  for (const PlacedCell& p : cells) mod.cell(p.pattern, p.row, p.channel, p.cell);
  return mod;
}

// The rows the sequencer read, as (order position, row).
using RowsRead = std::vector<std::pair<int, int>>;

// Loads a module, resets the sequencer and steps it by hand, noting each row about to be read. The
// player's state is global, so two of these must not be alive at once; each test or case builds
// its own, and the destructor gives the module back before the next one loads.
class Player {
 public:
  explicit Player(const ModBuilder& mod, uint8_t first_position = 0) {
    // The file has to exist on the virtual PC before the loader can open it, and the start
    // position has to be set before sequencer_reset, which takes the order position from it.
    pc_.write_file("music.dat", mod.bytes());
    // A constructor cannot use the fatal ASSERT macros, so the result is only kept here and the
    // test asks loaded() before it ticks.
    loaded_ = load_module("music.dat") == 0;
    step_constant = kStepConstant;
    start_position = first_position;
    // This flag is global and one test turns it on, so it is cleared for every new player. A test
    // that wants panning must set it after construction.
    pan_effect_enabled = 0;
    sequencer_reset();
    play_state = 2;
  }
  // The body runs before the members are destroyed, so the module is released while the virtual PC
  // still exists.
  ~Player() { release_module(); }
  bool loaded() const { return loaded_; }

  void ticks(int count) {
    for (int i = 0; i < count; ++i) {
      // Foretells whether the coming tick reads a new row: the tick counter is about to reach the
      // speed, no pattern delay is running and the song is neither ended nor paused. It must be
      // asked before sequencer_tick, which moves the position on. Passes of a row repeated by EEx
      // are not counted as new rows. A cell takes 4 bytes, hence the division.
      if (mod_tick + 1 >= mod_speed && delay_count == 0 && play_state < 3)
        rows_.push_back({order_position, row_offset / 4});
      sequencer_tick();
    }
  }
  const RowsRead& rows() const { return rows_; }

 private:
  // Declared first so that it is built before the constructor body writes the file and loads from
  // it.
  PlayerMachine pc_;
  bool loaded_ = false;
  RowsRead rows_;
};

// Takes the sample number as a cell writes it, counted from 1, while the table counts from 0.
// Sample 0 has no entry and must not be passed.
uint16_t location(int sample) { return mod_samples[sample - 1].location; }

// One row of the effect table: the cells to play, how many ticks to run, and a check that is
// handed channel 0 and voice 0. Call 6 reads row 0, so call 7 is tick 1 of that row, call 11 its
// last tick, and call 12 reads row 1.
struct EffectCase {
  const char* name;
  std::vector<PlacedCell> cells;
  int ticks;  // calls of sequencer_tick; row r is read on call 6 x (r + 1) at speed 6
  std::function<void(const ChannelState& c, const VoiceState& v)> check;
};

TEST(SequencerTest, NotesAndEffects) {
  const EffectCase cases[] = {
      {"nothing before the sixth tick", {at(0, {428, 1})}, 5,
       [](auto&, auto& v) { EXPECT_EQ(v.sample_segment, 0); }},
      {"a note starts its sample", {at(0, {428, 1})}, 6,
       [](auto& c, auto& v) {
         // The voice takes the sample's segment and its length in bytes, 1000 words being 2000. A
         // loop_end of 0 marks a sample without a loop.
         EXPECT_EQ(v.sample_segment, location(1));
         EXPECT_EQ(v.position, 0);
         EXPECT_EQ(v.end, 2000);
         EXPECT_EQ(v.loop_end, 0);
         EXPECT_EQ(v.volume, 40);
         EXPECT_EQ(v.step, step_of(428));
         EXPECT_EQ(c.period, 428);
       }},
      {"a looping sample sets its loop at once", {at(0, {428, 2})}, 6,
       [](auto& c, auto& v) {
         // After a new note the end is that of the whole sample, 2000, although the loop already
         // stops at 600. The next case differs: a sample number without a note sets the end to
         // 600.
         EXPECT_EQ(v.end, 2000);
         EXPECT_EQ(v.loop_start, 200);
         EXPECT_EQ(v.loop_end, 600);
         EXPECT_EQ(c.instrument_loop_length, 400);
       }},
      {"a sample alone changes volume and loop, not the data", {at(0, {428, 1}), at(1, {0, 2})}, 12,
       [](auto& c, auto& v) {
         // The voice goes on in sample 1's data with sample 2's volume and loop. Only the
         // channel's instrument has changed to sample 2's segment, ready for a later note.
         EXPECT_EQ(v.sample_segment, location(1));
         EXPECT_EQ(v.volume, 50);
         EXPECT_EQ(v.end, 600);
         EXPECT_EQ(v.loop_end, 600);
         EXPECT_EQ(c.instrument_segment, location(2));
       }},
      {"a sample number above 31 takes no instrument", {at(0, {428, 1}), at(1, {856, 40})}, 12,
       [](auto& c, auto& v) {
         // The note itself is still played, at the new pitch, with the instrument the channel
         // already had: sample 1, volume 40, 2000 bytes.
         EXPECT_EQ(v.sample_segment, location(1));
         EXPECT_EQ(v.volume, 40);
         EXPECT_EQ(v.step, step_of(856));
         EXPECT_EQ(c.instrument_length, 2000);
       }},
      {"negative finetune picks its row", {at(0, {428, 3})}, 6,
       [](auto& c, auto&) { EXPECT_EQ(c.period, 431); }},
      {"E5x with a note sets finetune first", {at(0, {428, 1, 0xE, 0x53})}, 6,
       [](auto& c, auto&) { EXPECT_EQ(c.period, 419); }},
      {"arpeggio 0FF tick 1 stops at the top note", {at(0, {85, 1, 0, 0xFF})}, 7,
       [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(56)); }},
      {"arpeggio 0FF tick 2", {at(0, {85, 1, 0, 0xFF})}, 8, [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(56)); }},
      {"arpeggio 0FF tick 3 is the note", {at(0, {85, 1, 0, 0xFF})}, 9,
       [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(85)); }},
      {"arpeggio 037 tick 1", {at(0, {428, 1, 0, 0x37})}, 7, [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(360)); }},
      {"arpeggio 037 tick 2", {at(0, {428, 1, 0, 0x37})}, 8, [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(285)); }},
      {"1FF from 202 stops at 113", {at(0, {202, 1, 1, 0xFF})}, 7,
       [](auto& c, auto& v) {
         // 202 - 255 would fall below zero, so the slide has to be held at the limit of 113 and
         // the voice's step has to follow the held value.
         EXPECT_EQ(c.period, 113);
         EXPECT_EQ(v.step, step_of(113));
       }},
      {"102 slides two a tick", {at(0, {428, 1, 1, 0x02})}, 8, [](auto& c, auto&) { EXPECT_EQ(c.period, 424); }},
      {"2FF from 808 stops at 856", {at(0, {808, 1, 2, 0xFF})}, 7, [](auto& c, auto&) { EXPECT_EQ(c.period, 856); }},
      {"E12 moves once, on tick 0", {at(0, {428, 1, 0xE, 0x12})}, 8,
       [](auto& c, auto&) {
         EXPECT_EQ(c.period, 426);
         EXPECT_EQ(fine_mask, 0xFF);
       }},
      {"E22 moves once, on tick 0", {at(0, {428, 1, 0xE, 0x22})}, 8, [](auto& c, auto&) { EXPECT_EQ(c.period, 430); }},
      {"3xx sets the target and starts no note", {at(0, {428, 1}), at(1, {381, 2, 3, 0x10})}, 12,
       [](auto& c, auto& v) {
         // The row only stores the target; the period first moves on the next tick. Direction 1
         // goes with a target below the current period, here 381 under 428. The cell's sample 2
         // does not replace the data that is sounding.
         EXPECT_EQ(c.period, 428);
         EXPECT_EQ(c.porta_target, 381);
         EXPECT_EQ(c.porta_direction, 1);
         EXPECT_EQ(v.sample_segment, location(1));
       }},
      {"3xx falls towards the target", {at(0, {428, 1}), at(1, {381, 0, 3, 0x10})}, 13,
       [](auto& c, auto& v) {
         // One tick of speed 0x10 gives 428 - 16 = 412. The cell's parameter has been cleared by
         // then, so the slide runs on the remembered speed, the same one that 300 and 5xy continue
         // with.
         EXPECT_EQ(c.period, 412);
         EXPECT_EQ(c.parameter, 0);
         EXPECT_EQ(v.step, step_of(412));
       }},
      {"3xx stops on the target", {at(0, {428, 1}), at(1, {381, 0, 3, 0x10})}, 17,
       [](auto& c, auto&) {
         // Calls 13 and 14 give 412 and 396. Call 15 would give 380, past the target, so it is
         // held at 381 and the target is cleared to 0. Calls 16 and 17 then find nothing to slide.
         EXPECT_EQ(c.period, 381);
         EXPECT_EQ(c.porta_target, 0);
       }},
      {"3xx rises towards the target", {at(0, {381, 1}), at(1, {428, 0, 3, 0x20})}, 14,
       [](auto& c, auto&) { EXPECT_EQ(c.period, 428); }},
      // Row 15 (finetune -1): 407 is the first entry at or below 428, and a
      // negative finetune takes the note above it.
      {"3xx target with a negative finetune", {at(0, {856, 3}), at(1, {428, 0, 3, 0x10})}, 12,
       [](auto& c, auto&) {
         EXPECT_EQ(c.period, 862);
         EXPECT_EQ(c.porta_target, 431);
         EXPECT_EQ(c.porta_direction, 1);
       }},
      {"3xx onto the current period slides nothing", {at(0, {428, 1}), at(1, {428, 0, 3, 0x10})}, 14,
       [](auto& c, auto&) {
         // A target equal to the current period is dropped at once. If it were kept, the first
         // tick would move the period away from it.
         EXPECT_EQ(c.period, 428);
         EXPECT_EQ(c.porta_target, 0);
       }},
      {"300 keeps the remembered speed", {at(0, {428, 1}), at(1, {254, 0, 3, 0x10}), at(2, {0, 0, 3, 0})}, 19,
       [](auto& c, auto&) { EXPECT_EQ(c.period, 332); }},
      {"glissando sounds whole notes", {at(0, {428, 1, 0xE, 0x31}), at(1, {381, 0, 3, 0x05})}, 13,
       [](auto& c, auto& v) {
         // The channel keeps the exact period, 428 - 5 = 423, so the slide loses nothing to
         // rounding. Only the voice is set to a whole note, 404.
         EXPECT_EQ(c.period, 423);
         EXPECT_EQ(v.step, step_of(404));
       }},
      {"5xy slides on and the volume too", {at(0, {428, 1}), at(1, {254, 0, 3, 0x10}), at(2, {0, 0, 5, 0x02})}, 19,
       [](auto& c, auto& v) {
         // Row 1 slides on calls 13 to 17, 428 - 5 x 16 = 348. Call 18 reads row 2 without
         // sliding, and call 19 takes off 16 more, giving 332, while the volume drops from 40 to
         // 38. The 02 is a volume slide and leaves the remembered porta speed alone.
         EXPECT_EQ(c.period, 332);
         EXPECT_EQ(v.volume, 38);
       }},
      {"vibrato tick 1 is at phase 0", {at(0, {428, 1, 4, 0x48})}, 7,
       [](auto& c, auto& v) {
         // The phase is used first and advanced afterwards, so the first tick sounds the plain
         // note. Speed 4 moves the position by 16 a tick.
         EXPECT_EQ(v.step, step_of(428));
         EXPECT_EQ(c.vibrato_position, 16);
       }},
      {"vibrato tick 2 rises", {at(0, {428, 1, 4, 0x48})}, 8,
       [](auto& c, auto& v) {
         // The offset of 6 goes to the voice alone. Since the channel's period stays at 428, each
         // tick starts from the true note and the offsets do not add up.
         EXPECT_EQ(v.step, step_of(434));
         EXPECT_EQ(c.period, 428);
       }},
      {"vibrato second half falls; 400 goes on", {at(0, {428, 1, 4, 0x88}), at(1, {0, 0, 4, 0})}, 13,
       [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(417)); }},
      {"vibrato with speed 0 keeps the speed", {at(0, {428, 1, 4, 0x48}), at(1, {0, 0, 4, 0x03})}, 13,
       [](auto& c, auto&) { EXPECT_EQ(c.vibrato_command, 0x43); }},
      {"vibrato with depth 0 keeps the depth", {at(0, {428, 1, 4, 0x48}), at(1, {0, 0, 4, 0x50})}, 13,
       [](auto& c, auto&) { EXPECT_EQ(c.vibrato_command, 0x58); }},
      {"square vibrato", {at(0, {428, 1, 0xE, 0x42}), at(1, {0, 0, 4, 0x48})}, 14,
       [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(443)); }},
      {"ramp vibrato", {at(0, {428, 1, 0xE, 0x41}), at(1, {0, 0, 4, 0x48})}, 14,
       [](auto&, auto& v) { EXPECT_EQ(v.step, step_of(430)); }},
      {"vibrato phase kept over a new note", {at(0, {428, 1, 4, 0x48}), at(2, {428, 1})}, 18,
       [](auto& c, auto&) { EXPECT_EQ(c.vibrato_position, 80); }},
      {"E44 resets the phase on a new note", {at(0, {428, 1, 4, 0x48}), at(1, {0, 0, 0xE, 0x44}), at(2, {428, 1})}, 18,
       [](auto& c, auto&) { EXPECT_EQ(c.vibrato_position, 0); }},
      {"6xy vibrates on and slides the volume", {at(0, {428, 1, 4, 0x48}), at(1, {0, 0, 6, 0x01})}, 13,
       [](auto&, auto& v) {
         // Five vibrato ticks in row 0 have brought the position to 80, and call 13 carries on
         // from there with the old speed and depth. The 01 only slides the volume, 40 - 1 = 39.
         EXPECT_EQ(v.step, step_of(442));
         EXPECT_EQ(v.volume, 39);
       }},
      {"tremolo moves the voice, not the channel", {at(0, {428, 1, 7, 0x48})}, 8,
       [](auto& c, auto& v) {
         // The second tick takes 12 from the voice, 40 - 12 = 28, and leaves the channel's volume
         // as the base for the next one. The position has moved twice by 16.
         EXPECT_EQ(v.volume, 28);
         EXPECT_EQ(c.channel_volume, 40);
         EXPECT_EQ(c.tremolo_position, 32);
       }},
      {"tremolo is clamped at 0", {at(0, {428, 1, 0xC, 0x02}), at(1, {0, 0, 7, 0x8F})}, 14,
       [](auto& c, auto& v) {
         // An offset larger than 2 must stop at 0 and not wrap to a loud volume. The channel still
         // holds 2, so the sound can come back.
         EXPECT_EQ(v.volume, 0);
         EXPECT_EQ(c.channel_volume, 2);
       }},
      {"A20 slides up", {at(0, {428, 1, 0xA, 0x20})}, 11, [](auto&, auto& v) { EXPECT_EQ(v.volume, 50); }},
      {"AF0 stops at 64", {at(0, {428, 1, 0xA, 0xF0})}, 8, [](auto&, auto& v) { EXPECT_EQ(v.volume, 64); }},
      {"A0F stops at 0", {at(0, {428, 1, 0xA, 0x0F})}, 11, [](auto&, auto& v) { EXPECT_EQ(v.volume, 0); }},
      {"902 starts at 512", {at(0, {428, 1, 9, 0x02})}, 6, [](auto&, auto& v) { EXPECT_EQ(v.position, 512); }},
      {"900 takes the remembered offset", {at(0, {428, 1, 9, 0x03}), at(1, {428, 1, 9, 0})}, 12,
       [](auto&, auto& v) { EXPECT_EQ(v.position, 768); }},
      {"offset past a plain sample ends it", {at(0, {428, 1, 9, 0x08})}, 6,
       [](auto&, auto& v) {
         // Offset 08 means byte 2048, past the sample's 2000. With both ends at 0 the voice has
         // nothing left to play.
         EXPECT_EQ(v.end, 0);
         EXPECT_EQ(v.loop_end, 0);
       }},
      {"offset past a looping sample goes to the loop", {at(0, {428, 2, 9, 0x08})}, 6,
       [](auto&, auto& v) {
         // The same offset of 2048 on sample 2 also sets the end to 0, but the loop from 200 to
         // 600 is kept for the voice to go on with.
         EXPECT_EQ(v.end, 0);
         EXPECT_EQ(v.loop_start, 200);
         EXPECT_EQ(v.loop_end, 600);
       }},
      {"C30", {at(0, {428, 1, 0xC, 0x30})}, 6, [](auto&, auto& v) { EXPECT_EQ(v.volume, 48); }},
      {"C50 is 64", {at(0, {428, 1, 0xC, 0x50})}, 6, [](auto& c, auto&) { EXPECT_EQ(c.channel_volume, 64); }},
      {"EA3 once per row", {at(0, {428, 1, 0xE, 0xA3})}, 11, [](auto&, auto& v) { EXPECT_EQ(v.volume, 43); }},
      {"EB5 once per row", {at(0, {428, 1, 0xE, 0xB5})}, 11, [](auto&, auto& v) { EXPECT_EQ(v.volume, 35); }},
      {"EC0 cuts on the first tick", {at(0, {428, 1, 0xE, 0xC0})}, 6, [](auto&, auto& v) { EXPECT_EQ(v.volume, 0); }},
      {"EC2 waits for tick 2", {at(0, {428, 1, 0xE, 0xC2})}, 7, [](auto&, auto& v) { EXPECT_EQ(v.volume, 40); }},
      {"EC2 on tick 2", {at(0, {428, 1, 0xE, 0xC2})}, 8, [](auto& c, auto&) { EXPECT_EQ(c.channel_volume, 0); }},
      {"EC9 never comes at speed 6", {at(0, {428, 1, 0xE, 0xC9})}, 11, [](auto&, auto& v) { EXPECT_EQ(v.volume, 40); }},
      {"E31, E72", {at(0, {428, 1, 0xE, 0x31}), at(1, {0, 0, 0xE, 0x72})}, 12,
       [](auto& c, auto&) {
         // E7x stores its value in the high nibble of wave_control, so 2 becomes 0x20 and the low
         // nibble stays 0.
         EXPECT_EQ(c.glissando, 1);
         EXPECT_EQ(c.wave_control, 0x20);
       }},
      {"E8x pans nothing on this mixer", {at(0, {428, 1, 0xE, 0x8A})}, 6, [](auto&, auto& v) { EXPECT_EQ(v.pan, 0); }},
  };
  for (const EffectCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new player for each case, so that no remembered speed, phase or offset carries over from
    // the case before.
    Player player(test_module(c.cells));
    ASSERT_TRUE(player.loaded());
    player.ticks(c.ticks);
    c.check(mod_channels[0], mod_voices[0]);
  }
}

TEST(SequencerTest, NoteDelayStopsTheOldSoundAndStartsTheNewOneLater) {
  Player player(test_module({at(0, {428, 1}), at(1, {856, 2, 0xE, 0xD3})}));
  // Stops one call short of row 1, which is read on call 12.
  player.ticks(11);
  // No mixer runs in this test, so the position would stay at 0. A value set by hand makes the
  // jump to the end on the next call visible.
  mod_voices[0].position = 1234;  // where the mixer has got to
  player.ticks(1);
  EXPECT_EQ(mod_voices[0].sample_segment, location(1));
  EXPECT_EQ(mod_voices[0].position, mod_voices[0].end);  // the old sound ends (or loops) at once
  EXPECT_EQ(mod_voices[0].step, step_of(428));
  // These are ticks 1 and 2 of the row. ED3 waits for tick 3, which is call 15, so the old sample
  // must still be in place.
  player.ticks(2);
  EXPECT_EQ(mod_voices[0].sample_segment, location(1));
  player.ticks(1);
  // The delayed note starts like any other: from position 0, with the end of the whole sample and
  // the loop already set.
  EXPECT_EQ(mod_voices[0].sample_segment, location(2));
  EXPECT_EQ(mod_voices[0].position, 0);
  EXPECT_EQ(mod_voices[0].end, 2000);
  EXPECT_EQ(mod_voices[0].loop_end, 600);
  EXPECT_EQ(mod_voices[0].step, step_of(856));
}

TEST(SequencerTest, RetriggerRestartsEveryYTicks) {
  Player player(test_module({at(0, {428, 2, 0xE, 0x93})}));
  std::vector<int> restarted;
  for (int call = 1; call <= 12; ++call) {
    // Reset before each call, since otherwise the position would stay at 0 and every call would
    // look like a restart.
    mod_voices[0].position = 999;
    player.ticks(1);
    if (mod_voices[0].position == 0) restarted.push_back(call);
  }
  // Call 6 is the note itself and call 9 is tick 3 of its row. Call 12 already reads row 1, which
  // is empty, so nothing restarts there.
  EXPECT_EQ(restarted, (std::vector<int>{6, 9}));
  EXPECT_EQ(mod_voices[0].loop_end, 600);
}

TEST(SequencerTest, PanEffectWhereTheMixerPans) {
  Player player(test_module({at(0, {428, 1, 0xE, 0x8A})}));
  // Set after construction, because the constructor clears it. The pan is then the low nibble of
  // 8A, which is 10.
  pan_effect_enabled = 1;
  player.ticks(6);
  EXPECT_EQ(mod_voices[0].pan, 10);
}

// Like EffectCase, but for the song's course: the check gets the player, for its list of rows
// read, and looks at the global state itself. The orders, restart and first position go in before
// loading. In this table a restart of 127 stands for a song that does not repeat.
struct SongCase {
  const char* name;
  std::vector<PlacedCell> cells;
  std::vector<uint8_t> orders;  // empty: the test module's four positions
  uint8_t restart;
  uint8_t first_position;
  int ticks;
  std::function<void(const Player&)> check;
};

// Returns its argument unchanged. It gives a braced list a type and keeps its commas inside
// parentheses, since EXPECT_EQ cannot take such a list directly.
RowsRead rows_then(std::vector<std::pair<int, int>> rows) { return rows; }

TEST(SequencerTest, SongFlow) {
  const std::vector<uint8_t> ten(10, 0);
  std::vector<uint8_t> twenty(20, 0);
  std::vector<uint8_t> long_song(200, 0);
  // clang-format off
  const SongCase cases[] = {
      {"D15 goes on at row 15 of the next position", {at(0, {0, 0, 0xD, 0x15})}, {}, 0, 0, 12,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {1, 15}})); }},
      {"D64 goes on at row 0", {at(0, {0, 0, 0xD, 0x64})}, {}, 0, 0, 12,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {1, 0}})); }},
      {"D99 goes on at row 0", {at(0, {0, 0, 0xD, 0x99})}, {}, 0, 0, 12,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {1, 0}})); }},
      {"DF0 goes on at row 0", {at(0, {0, 0, 0xD, 0xF0})}, {}, 0, 0, 12,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {1, 0}})); }},
      {"B00 on the last position goes on at 0", {at(0, {0, 0, 0xB, 0x00})}, ten, 127, 9, 12,
       [](const Player& p) {
         // A jump to a position inside the song is not the song's end, even from the last position
         // and with restart 127.
         EXPECT_EQ(p.rows(), rows_then({{9, 0}, {0, 0}}));
         EXPECT_EQ(play_state, 2);
       }},
      {"B20 beyond the song restarts", {at(0, {0, 0, 0xB, 0x20}), at(0, {0, 0, 0xF, 0x03}, 1)}, ten, 3, 0, 12,
       [](const Player& p) {
         // 0x20 is position 32 in a song of ten, so the song goes to its restart position 3. Speed
         // 6 shows that the restart also undoes the F03 that channel 1 played on the same row.
         EXPECT_EQ(p.rows(), rows_then({{0, 0}, {3, 0}}));
         EXPECT_EQ(mod_speed, 6);
       }},
      {"B20 beyond the song without a restart ends it", {at(0, {0, 0, 0xB, 0x20})}, ten, 127, 0, 12,
       [](const Player&) {
         EXPECT_EQ(play_state, 3);
         EXPECT_EQ(order_position, 0);
       }},
      {"the channels after a jump still play their own row", {at(0, {0, 0, 0xB, 0x05}), at(0, {428, 1}, 1)},
       {0, 0, 0, 0, 1, 1}, 0, 0, 6, [](const Player&) { EXPECT_EQ(mod_voices[1].sample_segment, location(1)); }},
      {"B85 jumps to position 5", {at(0, {0, 0, 0xB, 0x85})}, ten, 127, 0, 12,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {5, 0}})); }},
      {"the end of a 20-position song with restart 127", {}, twenty, 127, 19, 64 * 6 + 6,
       [](const Player& p) {
         // The 64 rows of position 19 are read on calls 6 to 384. Call 390 would read one more, so
         // a count of 64 shows that the sequencer has stopped.
         EXPECT_EQ(play_state, 3);
         EXPECT_EQ(order_position, 0);
         EXPECT_EQ(p.rows().size(), 64u);
       }},
      {"the end of a 20-position song with restart 0", {at(0, {0, 0, 0xF, 0x03}), at(0, {0, 0, 0xF, 0x40}, 1)},
       twenty, 0, 19, 64 * 3 + 6,
       [](const Player&) {
         // Row 0 is read on call 6 and sets speed 3, so row 63 comes on call 6 + 63 x 3 = 195.
         // With the speed back at 6 the next row is due on call 201. At speed 3 it would have come
         // on call 198, the last one here, and F03 and F40 would have been played again.
         EXPECT_EQ(play_state, 2);
         EXPECT_EQ(order_position, 0);
         EXPECT_EQ(row_offset, 0);
         EXPECT_EQ(mod_speed, 6);
         EXPECT_EQ(current_tempo, 125);
       }},
      {"a song longer than 128 positions wraps and never ends", {}, long_song, 127, 127, 64 * 6 + 6,
       [](const Player& p) {
         // Positions count from 0 to 127 only, so 127 is followed by 0 and the length of 200 is
         // never reached. Call 390 reads the first row after the wrap.
         EXPECT_EQ(play_state, 2);
         EXPECT_EQ(p.rows().back(), std::make_pair(0, 0));
       }},
      {"F00 changes nothing", {at(0, {0, 0, 0xF, 0x00})}, {}, 0, 0, 6,
       [](const Player&) {
         EXPECT_EQ(mod_speed, 6);
         EXPECT_EQ(current_tempo, 125);
       }},
      {"F1F sets speed 31", {at(0, {0, 0, 0xF, 0x1F})}, {}, 0, 0, 6 + 31,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {0, 1}})); }},
      {"F20 asks for 32 BPM", {at(0, {0, 0, 0xF, 0x20})}, {}, 0, 0, 6,
       [](const Player&) { EXPECT_EQ(current_tempo, 32); }},
      {"FFF asks for 255 BPM", {at(0, {0, 0, 0xF, 0xFF})}, {}, 0, 0, 6,
       [](const Player&) { EXPECT_EQ(current_tempo, 255); }},
      {"EE2 makes the row last 18 ticks, EA1 acts each time, EE2 again next row",
       {at(0, {0, 0, 0xE, 0xE2}), at(0, {428, 1, 0xE, 0xA1}, 1), at(1, {0, 0, 0xE, 0xE2})}, {}, 0, 0, 6 + 18 + 18,
       [](const Player& p) {
         // Each row takes three passes of 6 ticks, so the rows are read on calls 6, 24 and 42. EA1
         // acts on all three passes of row 0, 40 + 3 = 43.
         EXPECT_EQ(p.rows(), rows_then({{0, 0}, {0, 1}, {0, 2}}));
         EXPECT_EQ(mod_voices[1].volume, 43);
       }},
      {"E60 on row 4 and E62 on row 7 play rows 4 to 7 three times",
       {at(4, {0, 0, 0xE, 0x60}), at(7, {0, 0, 0xE, 0x62})}, {}, 0, 0, 6 * 17,
       [](const Player& p) {
         // E62 goes back twice after the first pass, which makes 8 + 4 + 4 rows and then row 8: 17
         // rows in 6 x 17 calls.
         EXPECT_EQ(p.rows(), rows_then({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 4},
                                        {0, 5}, {0, 6}, {0, 7}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}}));
       }},
      {"a pattern loop and a break on one row: the next position from row 0",
       {at(1, {0, 0, 0xE, 0x60}), at(2, {0, 0, 0xE, 0x61}), at(2, {0, 0, 0xD, 0x05}, 1)}, {}, 0, 0, 6 * 4,
       [](const Player& p) { EXPECT_EQ(p.rows(), rows_then({{0, 0}, {0, 1}, {0, 2}, {1, 0}})); }},
  };
  // clang-format on
  for (const SongCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModBuilder mod = test_module(c.cells);
    // Orders and restart must be in the builder before the player is made, because its constructor
    // writes the finished file and loads it.
    if (!c.orders.empty()) mod.orders(c.orders);
    mod.restart(c.restart);
    Player player(mod, c.first_position);
    ASSERT_TRUE(player.loaded());
    player.ticks(c.ticks);
    c.check(player);
  }
}

TEST(SequencerTest, ResetPositionsAndStates) {
  Player player(test_module({at(0, {428, 1}), at(0, {428, 2}, 3)}), 0x85);
  // The top bit is dropped, so 0x85 becomes 5. That lies past the four positions in use and is
  // still accepted as a start.
  EXPECT_EQ(get_position(), 5);
  for (const ChannelState& c : mod_channels) EXPECT_EQ(c.porta_direction, 1);
  player.ticks(6);
  // A voice has to be sounding here, or the check for silence after set_position would prove
  // nothing.
  ASSERT_NE(mod_voices[0].sample_segment, 0);

  set_position(200);
  // 200 - 128 = 72, the same limit to 7 bits as at the start. Changing position also goes back to
  // the first row and silences the voices.
  EXPECT_EQ(get_position(), 72);
  EXPECT_EQ(row_offset, 0);
  for (const VoiceState& v : mod_voices) EXPECT_EQ(v.sample_segment, 0);

  set_restart(9);
  EXPECT_EQ(restart_position, 9);

  // Ended or paused, the tick does nothing at all.
  for (uint8_t state : {3, 4}) {
    play_state = state;
    uint8_t tick_before = mod_tick;
    // 20 calls are more than three rows at speed 6 and not a multiple of 6, so a running tick
    // counter could neither stand still nor come back to its old value.
    player.ticks(20);
    EXPECT_EQ(mod_tick, tick_before);
    EXPECT_EQ(get_position(), 72);
  }
}

}  // namespace
