// The MOD loader on a virtual PC: what it leaves in DOS memory and in the
// player's tables, and how it fails.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "sound/player/player_state.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_machine.h"

namespace {

// The largest block DOS could still hand out, in paragraphs.
uint16_t block_paragraphs(uint16_t segment) { return peekw(MK_FP(uint16_t(segment - 1), 3)); }

struct StoredCell {
  uint16_t note;
  uint8_t command, sample, parameter;
};

StoredCell stored_cell(uint8_t track, int row) {
  FarPtr at = track_store + (track * 256 + row * 4);
  uint16_t word = peekw(at);
  return {uint16_t(word & 0x0FFF), uint8_t(word >> 12), peekb(at + 2), peekb(at + 3)};
}

class ModLoaderTest : public ::testing::Test {
 protected:
  uint16_t load(const std::string& bytes) {
    pc_.write_file("music.dat", bytes);
    return load_module("music.dat");
  }
  void TearDown() override { release_module(); }

  PlayerMachine pc_;
  const uint16_t free_at_start_ = largest_free_block();
};

TEST_F(ModLoaderTest, LoadsSamplesTracksAndMaps) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 20, .finetune = 3, .volume = 40})
      .sample(3, {.length_words = 100, .volume = 64, .loop_start_words = 10, .loop_length_words = 40})
      .orders({0, 1, 0})
      .restart(1)
      .order_entry(5, 2)  // beyond the song length, still read and mapped
      .cell(0, 0, 0, {428, 1, 0xC, 0x20})
      .cell(1, 63, 3, {856, 3, 0, 0})
      .cell(2, 1, 1, {214, 0x1F, 0xF, 0x06});
  ASSERT_EQ(load(mod.bytes()), 0);

  EXPECT_EQ(channel_count, 4);
  EXPECT_EQ(song_length, 3);
  EXPECT_EQ(restart_position, 1);

  const SampleInfo& first = mod_samples[0];
  EXPECT_EQ(first.length, 40);
  EXPECT_EQ(first.finetune, 3);
  EXPECT_EQ(first.volume, 40);
  EXPECT_EQ(first.location, sample_block);
  const SampleInfo& third = mod_samples[2];
  EXPECT_EQ(third.length, 200);
  EXPECT_EQ(third.loop_start, 20);
  EXPECT_EQ(third.loop_length, 80);
  // Each sample starts on its own paragraph with at least one byte to spare.
  EXPECT_EQ(third.location, sample_block + 40 / 16 + 1);
  EXPECT_EQ(mod_samples[1].length, 0);
  EXPECT_EQ(block_paragraphs(sample_block), 3 + 200 / 16 + 1);
  std::string bytes = mod.bytes();
  size_t data = mod.sample_data_offset();
  EXPECT_EQ(pc_.memory(first.location, 0, 40), bytes.substr(data, 40));
  EXPECT_EQ(pc_.memory(third.location, 0, 200), bytes.substr(data + 40, 200));

  // Pattern 0: channel 0 has a cell, channels 1..3 are the empty track.
  // Pattern 1: channels 0..2 empty, channel 3 new. Pattern 2: channel 1 new.
  EXPECT_EQ(track_count, 4);
  const uint8_t expected_map[4][6] = {{0, 1, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 3}, {1, 1, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1}};
  for (int k = 0; k < 4; ++k)
    for (int q = 0; q < 6; ++q) EXPECT_EQ(track_map[k][q], expected_map[k][q]) << "channel " << k << " position " << q;
  for (int k = 4; k < 8; ++k)
    for (int q = 0; q < 128; ++q) ASSERT_EQ(track_map[k][q], 0);
  EXPECT_EQ(block_paragraphs(track_store.seg), 4 * 16);  // shrunk to the tracks used

  StoredCell c = stored_cell(0, 0);
  EXPECT_EQ(c.note, 2 * 12 + 1);
  EXPECT_EQ(c.command, 0xC);
  EXPECT_EQ(c.sample, 1);
  EXPECT_EQ(c.parameter, 0x20);
  c = stored_cell(3, 1);
  EXPECT_EQ(c.note, 2 * 24 + 1);
  EXPECT_EQ(c.sample, 0x1F);
  EXPECT_EQ(c.command, 0xF);
  EXPECT_EQ(stored_cell(2, 63).note, 1);

  release_module();
  EXPECT_EQ(largest_free_block(), free_at_start_);
}

TEST_F(ModLoaderTest, NoteCodes) {
  struct Case {
    uint16_t period;
    uint8_t command;
    uint16_t note_field;
  } cases[] = {
      {40, 0, 95},                                                            // below the table: the top note
      {56, 0, 95},   {57, 0, 95},  {60, 0, 93},  {856, 0, 1},   {857, 0, 1},  // above the table: the bottom note
      {4095, 0, 1},  {453, 0, 23}, {452, 0, 25}, {428, 3, 428},               // tone portamento keeps its target period
      {430, 5, 430}, {428, 4, 25}, {0, 0, 0},    {0, 3, 0},
  };
  ModBuilder mod(4);
  int row = 0;
  for (const Case& c : cases) mod.cell(0, row++, 0, {c.period, 0, c.command, 0});
  ASSERT_EQ(load(mod.bytes()), 0);
  row = 0;
  for (const Case& c : cases) {
    StoredCell s = stored_cell(track_map[0][0], row++);
    EXPECT_EQ(s.note, c.note_field) << "period " << c.period << " command " << int(c.command);
    EXPECT_EQ(s.command, c.command);
  }
}

TEST_F(ModLoaderTest, IdenticalTracksAreStoredOnce) {
  ModBuilder mod(8);
  std::vector<uint8_t> order;
  for (int p = 0; p < 16; ++p) {
    order.push_back(uint8_t(p));
    for (int k = 0; k < 8; ++k) mod.cell(p, 5, k, {428, uint8_t(k + 1), 0, 0});
  }
  mod.orders(order);
  ASSERT_EQ(load(mod.bytes()), 0);
  EXPECT_EQ(channel_count, 8);
  EXPECT_EQ(track_count, 8);
  for (int q = 0; q < 16; ++q)
    for (int k = 0; k < 8; ++k) ASSERT_EQ(track_map[k][q], k);
}

TEST_F(ModLoaderTest, SampleHeaderLimits) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 1, .volume = 65})                                       // 1 word: empty
      .sample(2, {.length_words = 8, .finetune = 0xF5, .volume = 200})                   // only the low nibble
      .sample(3, {.length_words = 50, .loop_start_words = 40, .loop_length_words = 20})  // cut at the end
      .sample(4, {.length_words = 50, .loop_start_words = 60, .loop_length_words = 4})   // nothing left
      .sample(5, {.length_words = 50, .loop_start_words = 0, .loop_length_words = 50});  // fits
  ASSERT_EQ(load(mod.bytes()), 0);
  EXPECT_EQ(mod_samples[0].length, 0);
  EXPECT_EQ(mod_samples[0].volume, 64);
  EXPECT_EQ(mod_samples[1].finetune, 5);
  EXPECT_EQ(mod_samples[1].volume, 64);
  EXPECT_EQ(mod_samples[2].loop_start, 80);
  EXPECT_EQ(mod_samples[2].loop_length, 20);
  EXPECT_EQ(mod_samples[3].loop_start, 0);
  EXPECT_EQ(mod_samples[3].loop_length, 0);
  EXPECT_EQ(mod_samples[4].loop_start, 0);
  EXPECT_EQ(mod_samples[4].loop_length, 100);
  // The empty sample takes no room; the next one starts the block.
  EXPECT_EQ(mod_samples[1].location, sample_block);
  // Its two bytes in the file are skipped, so sample 2 gets its own data.
  std::string bytes = mod.bytes();
  EXPECT_EQ(pc_.memory(mod_samples[1].location, 0, 16), bytes.substr(mod.sample_data_offset() + 2, 16));
}

TEST_F(ModLoaderTest, OverlongSampleKeepsItsFirst65534BytesAndTheNextStaysInPlace) {
  ModBuilder mod(4);
  std::string big(40000 * 2, '\x11');
  mod.sample(1, {.length_words = 40000, .data = big}).sample(2, {.length_words = 8, .data = "abcdefghijklmnop"});
  ASSERT_EQ(load(mod.bytes()), 0);
  EXPECT_EQ(mod_samples[0].length, 65534);
  EXPECT_EQ(mod_samples[1].location, sample_block + 65534 / 16 + 1);
  EXPECT_EQ(pc_.memory(mod_samples[1].location, 0, 16), "abcdefghijklmnop");
}

TEST_F(ModLoaderTest, FileEndingInsideTheSamplesLoads) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 100}).sample(2, {.length_words = 100, .data = std::string(200, '\x55')});
  std::string bytes = mod.bytes();
  bytes.resize(mod.sample_data_offset() + 200 + 51);
  ASSERT_EQ(load(bytes), 0);
  std::string second = pc_.memory(mod_samples[1].location, 0, 200);
  EXPECT_EQ(second.substr(0, 51), std::string(51, '\x55'));
  // What the file did not have reads as silence.
  EXPECT_EQ(second.substr(51), std::string(149, '\0'));
}

TEST_F(ModLoaderTest, MissingFileFailsWithTheDosErrorAndTakesNothing) {
  EXPECT_EQ(load_module("nothere.dat"), 1);
  EXPECT_EQ(load_dos_error, 2);
  EXPECT_EQ(largest_free_block(), free_at_start_);
  release_module();
  EXPECT_EQ(largest_free_block(), free_at_start_);
}

TEST_F(ModLoaderTest, RejectedFilesFailAndReleaseGivesEverythingBack) {
  ModBuilder good(4);
  good.sample(1, {.length_words = 100}).orders({0, 1});
  const std::string bytes = good.bytes();
  // 256 distinct tracks: one more than an 8-bit count numbers.
  ModBuilder many(4);
  std::vector<uint8_t> order;
  for (int p = 0; p < 64; ++p) {
    order.push_back(uint8_t(p));
    for (int k = 0; k < 4; ++k) many.cell(p, 0, k, {0, 0, 0xC, uint8_t(p * 4 + k)});
  }
  many.orders(order);
  // Seventeen samples of 32,767 words need more paragraphs than 16 bits count.
  ModBuilder huge(4);
  for (int s = 1; s <= 17; ++s) huge.sample(s, {.length_words = 32767});
  std::string huge_head = huge.bytes().substr(0, huge.sample_data_offset());

  struct Case {
    const char* what;
    std::string file;
  } cases[] = {
      {"short order table", bytes.substr(0, 1000)},
      {"no signature", bytes.substr(0, 1082)},
      {"unknown signature", ModBuilder(4).signature("ABCD").bytes()},
      {"six channels", ModBuilder(6).bytes()},
      {"eight-channel OCTA", ModBuilder(8).signature("OCTA").bytes()},
      {"ends inside the patterns", bytes.substr(0, 1084 + 1024 + 300)},
      {"more than 255 tracks", many.bytes()},
      {"sample block over 1 MiB", huge_head},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Repeated failures would run out of DOS handles if any left its file
    // open, and then the good file could not be opened either.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(load(c.file), 1);
      release_module();
    }
    release_module();  // a second release is harmless
    EXPECT_EQ(largest_free_block(), free_at_start_);
    EXPECT_EQ(load(bytes), 0);
    release_module();
  }
}

TEST_F(ModLoaderTest, AcceptedSignatures) {
  struct Case {
    const char* signature;
    int channels;
  } cases[] = {{"M.K.", 4}, {"FLT4", 4}, {"8CHN", 8}, {"FLT8", 8}};
  for (const Case& c : cases) {
    ModBuilder mod(c.channels);
    mod.signature(c.signature).cell(0, 0, c.channels - 1, {428, 1, 0, 0});
    ASSERT_EQ(load(mod.bytes()), 0) << c.signature;
    EXPECT_EQ(channel_count, c.channels);
    EXPECT_EQ(stored_cell(track_map[c.channels - 1][0], 0).sample, 1) << c.signature;
    release_module();
  }
}

TEST_F(ModLoaderTest, TwoHundredFiftyFiveTracksStillFit) {
  ModBuilder mod(4);
  std::vector<uint8_t> order;
  for (int p = 0; p < 64; ++p) {
    order.push_back(uint8_t(p));
    // The last channel of the last pattern repeats the first track.
    for (int k = 0; k < 4; ++k)
      if (p * 4 + k < 255) mod.cell(p, 0, k, {0, 0, 0xC, uint8_t(p * 4 + k + 1)});
  }
  mod.orders(order).cell(63, 0, 3, {0, 0, 0xC, 1});
  ASSERT_EQ(load(mod.bytes()), 0);
  EXPECT_EQ(track_count, 255);
  EXPECT_EQ(track_map[3][63], 0);
  EXPECT_EQ(track_map[2][63], 254);
}

}  // namespace

namespace {

// Whatever a damaged file holds, the load either fails or gives tables the
// sequencer can play from without leaving its memory.
TEST(ModLoaderRobustness, MangledFilesLoadOrFailAndThenPlay) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 300, .volume = 64, .loop_start_words = 10, .loop_length_words = 100})
      .sample(2, {.length_words = 40})
      .orders({0, 1, 0});
  for (int row = 0; row < 64; ++row)
    for (int k = 0; k < 4; ++k)
      mod.cell(row % 2, row, k,
               {uint16_t(113 + row * 11), uint8_t(1 + (row + k) % 2), uint8_t((row + k) % 16), uint8_t(row * 37 + k)});
  const std::string original = mod.bytes();
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::string file = original;
    for (int i = 0; i < 60; ++i) file[(next() >> 8) % file.size()] = char(next() >> 16);
    if (round % 4 == 3) file.resize((next() >> 8) % file.size());
    PlayerMachine pc;
    pc.write_file("music.dat", file);
    if (load_module("music.dat") == 0) {
      step_constant = 41558;
      start_position = uint8_t(next() >> 20);
      sequencer_reset();
      play_state = 2;
      for (int t = 0; t < 3000 && play_state == 2; ++t) {
        sequencer_tick();
        for (const VoiceState& v : mod_voices) ASSERT_LE(v.volume, 64);
      }
      ASSERT_LT(order_position, 128);
    }
    release_module();
  }
}

}  // namespace
