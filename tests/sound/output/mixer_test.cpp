// The 8-bit mixer on hand-made voices: the bytes it leaves in the ring for
// known samples, steps, volumes and sides, and how much it mixes.
#include "sound/output/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sound/output/mixing_driver.h"
#include "sound/output/sb_backend.h"
#include "sound/player/player_state.h"
#include "tests/support/mod_builder.h"

namespace {

class MixerTest : public ::testing::Test {
 protected:
  MixerTest() {
    mix_block = 0;
    EXPECT_TRUE(allocate_mix8_block());
    build_volume_tables();
    Regs r{};
    r.h.ah = 0x48;
    r.x.bx = 0x100;
    intdos(&r, &r);
    sample_segment_ = r.x.ax;
    std::memset(mod_voices, 0, sizeof mod_voices);
    std::memset(effect_voices, 0, sizeof effect_voices);
    channel_count = 4;
    play_state = 0;
    set_volumes(255, 255, 255);
    mix_setup(22222, 0);
    output_dma = 1;
    ring_phys_low = 0;
  }
  ~MixerTest() override { free_mix_block(); }

  // Puts the bytes at the sample segment + paragraph and returns that segment.
  uint16_t place_sample(const std::vector<int>& bytes, uint16_t paragraph = 0) {
    uint16_t seg = uint16_t(sample_segment_ + paragraph);
    for (size_t i = 0; i < bytes.size(); ++i)
      pm_.pc().memory().write8(machine::Memory::linear(seg, uint16_t(i)), uint8_t(bytes[i]));
    return seg;
  }

  // A voice playing from position 0 with no loop.
  void start(int channel, uint16_t segment, uint16_t end, uint16_t step_8_8, uint8_t volume = 64) {
    VoiceState& v = mod_voices[channel];
    v = VoiceState{};
    v.sample_segment = segment;
    v.end = end;
    v.step = step_8_8;
    v.volume = volume;
  }

  std::vector<int> ring(uint16_t from, uint16_t count) {
    std::string bytes = pm_.memory(mix_block, uint16_t(ring_start + from), count);
    std::vector<int> out;
    for (char c : bytes) out.push_back(uint8_t(c));
    return out;
  }
  std::vector<int> mixed(uint16_t count) { return ring(0, count); }

  // The current address of DMA channel 1, the one the mixer reads.
  void set_dma_address(uint16_t address) {
    machine::IoBus& io = pm_.pc().io();
    io.out8(0x0C, 0);
    io.out8(0x02, uint8_t(address));
    io.out8(0x02, uint8_t(address >> 8));
  }

  // Unsigned output byte of a signed sample at row 63 (half scale).
  static int half(int s) { return (s / 2 + 0x80) & 0xFF; }

  PlayerMachine pm_;
  uint16_t sample_segment_ = 0;
};

std::vector<int> repeat(int value, size_t count) { return std::vector<int>(count, value & 0xFF); }

TEST_F(MixerTest, VolumeTableRows) {
  struct Case {
    int row, byte, value;
  } cases[] = {
      {0, 0x7F, 0},    {0, 0x80, 0},   {1, 0x7F, 1},    {1, 0x81, -1},  // truncated toward zero
      {31, 0x80, -32}, {31, 0x40, 16}, {63, 0x80, -64}, {63, 0x7F, 63}, {63, 0x01, 0},
  };
  for (const Case& c : cases) {
    uint8_t got = uint8_t(pm_.memory(mix_block, uint16_t(volume_tables + c.row * 256 + c.byte), 1)[0]);
    EXPECT_EQ(int8_t(got), c.value) << "row " << c.row << " byte " << c.byte;
  }
}

TEST_F(MixerTest, PlacementKeepsTheRingInsideOneDmaPage) {
  struct Case {
    uint16_t segment, ring, tables;
  } cases[] = {{0x1E00, 0x4000, 0}, {0x2000, 0, 0x2000}, {0x2DFF, 0, 0x2000}, {0x2E00, 0x4000, 0}, {0x2FFF, 0x4000, 0}};
  Regs free_samples{};
  free_samples.h.ah = 0x49;
  free_samples.x.es = sample_segment_;
  intdos(&free_samples, &free_samples);
  for (const Case& c : cases) {
    // Hold memory below the wanted segment so DOS hands that one out.
    free_mix_block();
    Regs r{};
    uint16_t filler = 0;
    r.h.ah = 0x48;
    r.x.bx = 0xFFFF;
    intdos(&r, &r);
    uint16_t largest = r.x.bx;
    r = Regs{};
    r.h.ah = 0x48;
    r.x.bx = 1;
    intdos(&r, &r);
    uint16_t first_free = r.x.ax;
    r = Regs{};
    r.h.ah = 0x49;
    r.x.es = first_free;
    intdos(&r, &r);
    ASSERT_LT(first_free, c.segment);
    ASSERT_GT(largest, c.segment - first_free);
    r = Regs{};
    r.h.ah = 0x48;
    r.x.bx = uint16_t(c.segment - first_free - 1);  // its arena header takes a paragraph
    intdos(&r, &r);
    filler = r.x.ax;
    ASSERT_TRUE(allocate_mix8_block());
    EXPECT_EQ(mix_block, c.segment);
    EXPECT_EQ(ring_start, c.ring);
    EXPECT_EQ(volume_tables, c.tables);
    uint32_t first = uint32_t(mix_block) * 16 + ring_start;
    EXPECT_EQ(first >> 16, (first + kRingRegionBytes - 1) >> 16);
    free_mix_block();
    r = Regs{};
    r.h.ah = 0x49;
    r.x.es = filler;
    intdos(&r, &r);
  }
  ASSERT_TRUE(allocate_mix8_block());
  build_volume_tables();
}

TEST_F(MixerTest, MonoSumsWithSaturationAndTurnsUnsigned) {
  tick_bytes = 8;
  struct Case {
    const char* what;
    std::vector<int> values;  // one constant sample per sounding channel 0..3
    int expected;
  } cases[] = {
      {"one voice", {100}, half(100)},
      {"two voices add", {100, 20}, 0x80 + 50 + 10},
      {"positive overflow stops at +127", {126, 126, 126}, 0x80 + 127},
      {"negative overflow stops at -128", {-128, -128, -128}, 0x00},
      {"last voice also adds", {0, 0, 0, 60}, 0x80 + 30},
  };
  for (const Case& c : cases) {
    std::memset(mod_voices, 0, sizeof mod_voices);
    for (size_t ch = 0; ch < c.values.size(); ++ch)
      start(int(ch), place_sample(repeat(c.values[ch], 64), uint16_t(ch * 8)), 64, 0x100);
    write_pos = mix_end = ring_start;
    mix_tick();
    EXPECT_EQ(mixed(8), repeat(c.expected, 8)) << c.what;
    EXPECT_EQ(mix_end, ring_start + 8) << c.what;
  }
}

TEST_F(MixerTest, InterpolatesOnlyBelowOneWholeStep) {
  tick_bytes = 4;
  uint16_t seg = place_sample({0, 100, 0, 100, 0, 100, 0, 100});
  struct Case {
    uint16_t step;
    std::vector<int> expected;
  } cases[] = {
      // Half steps: 0, halfway to 100 (50), 100, halfway to 0 (50).
      {0x080, {half(0), half(50), half(100), half(50)}},
      // One and a half: the fraction is there, but no interpolation.
      {0x180, {half(0), half(100), half(100), half(0)}},
      // 0.25 steps: 7-bit fraction, (50 x 32) / 64 = 25.
      {0x040, {half(0), half(25), half(50), half(75)}},
  };
  for (const Case& c : cases) {
    start(0, seg, 8, c.step);
    write_pos = mix_end = ring_start;
    mix_tick();
    EXPECT_EQ(mixed(4), c.expected) << "step " << c.step;
  }
  // Falling towards -101: the halves and the quotient round down, not
  // toward zero (-101 >> 1 = -51; -51 x 32 / 64 = -25.5 gives -26).
  uint16_t falling = place_sample({0, -101, 0, 0}, 1);
  start(0, falling, 4, 0x040);
  write_pos = mix_end = ring_start;
  mix_tick();
  EXPECT_EQ(mixed(4), (std::vector<int>{half(0), half(-26), half(-51), half(-77)}));
}

// Long runs (where the mixer works many samples at a time) against the
// arithmetic sample by sample: interpolation, the row's product rounded
// toward zero (or the row as found in the block), saturating sums.
TEST_F(MixerTest, LongRunsMatchTheSampleArithmetic) {
  constexpr uint16_t kSamples = 400;
  tick_bytes = kSamples;
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0x1000;  // a whole segment, for a voice near its top
  intdos(&r, &r);
  ASSERT_FALSE(r.x.flags & 1);
  const uint16_t whole_segment = r.x.ax;
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return int(seed >> 16);
  };
  std::vector<int> noise(4096);
  for (int& b : noise) {
    int n = next();
    b = (n % 7 == 0) ? ((n & 8) ? 127 : -128) : int8_t(n);
  }
  struct Voice {
    uint16_t segment, position, end, step;
    uint8_t fraction, volume;
  };
  struct Case {
    const char* what;
    std::vector<Voice> voices;
    bool altered_row;  // row 39 overwritten in the block
  } cases[] = {
      {"four voices, steps below one (interpolating)",
       {{0, 0, 4000, 0x0FF, 0x37, 64},
        {1, 10, 4000, 0x080, 0xC1, 40},
        {2, 0, 4000, 0x013, 0, 17},
        {3, 99, 4000, 0x0C7, 0xFF, 1}},
       false},
      {"a row that is not the built one", {{0, 0, 4000, 0x0A1, 0x10, 40}, {1, 7, 4000, 0x0F0, 0x80, 40}}, true},
      {"steps from one to two, without interpolation",
       {{0, 0, 4000, 0x100, 0, 64}, {1, 3, 4000, 0x1FF, 0x80, 40}, {2, 0, 4000, 0x155, 0x3F, 17}},
       false},
      {"near the top of the segment", {{0xFFFF, 0xFFC0, 0xFFFF, 0x020, 0x05, 64}}, false},
  };
  for (const Case& c : cases) {
    std::memset(mod_voices, 0, sizeof mod_voices);
    build_volume_tables();
    FarPtr row39 = MK_FP(mix_block, uint16_t(volume_tables + 39 * 256));
    if (c.altered_row)
      for (int i = 0; i < 256; ++i) pokeb(row39 + i, uint8_t(i * 7 + 3));
    std::vector<int> sum(kSamples, 0);
    for (size_t ch = 0; ch < c.voices.size(); ++ch) {
      const Voice& v = c.voices[ch];
      const bool at_top = v.segment == 0xFFFF;
      const uint16_t seg = at_top ? whole_segment : uint16_t(whole_segment + v.segment * 0x100);
      const uint16_t from = at_top ? 0xFFC0 : 0;
      for (uint32_t i = 0; i < (at_top ? 0x40u : noise.size()); ++i)
        pm_.pc().memory().write8(machine::Memory::linear(seg, uint16_t(from + i)), uint8_t(noise[i]));
      start(int(ch), seg, v.end, v.step, v.volume);
      mod_voices[ch].position = v.position;
      mod_voices[ch].position_fraction = v.fraction;
      const int row = v.volume * 255 >> 8;
      uint32_t at = (uint32_t(v.position) << 8) | v.fraction;
      for (uint16_t k = 0; k < kSamples; ++k, at += v.step) {
        uint16_t p = uint16_t(at >> 8);
        int s0 = int8_t(peekb(MK_FP(seg, p)));
        int s1 = int8_t(peekb(MK_FP(seg, uint16_t(p + 1))));
        int value = v.step >= 0x100 ? s0 : s0 + ((((s1 >> 1) - (s0 >> 1)) * int((at & 0xFF) >> 1)) >> 6);
        int scaled = int8_t(peekb(MK_FP(mix_block, uint16_t(volume_tables + row * 256 + uint8_t(value)))));
        sum[k] = ch == 0 ? scaled : std::clamp(sum[k] + scaled, -128, 127);
      }
    }
    std::vector<int> expected;
    for (int s : sum) expected.push_back(uint8_t(s) ^ 0x80);
    write_pos = mix_end = ring_start;
    mix_tick();
    EXPECT_EQ(mixed(kSamples), expected) << c.what;
  }
}

TEST_F(MixerTest, EndAndLoopHandling) {
  tick_bytes = 6;
  std::vector<int> tens;
  for (int i = 0; i < 16; ++i) tens.push_back(i * 10);
  uint16_t seg = place_sample(tens);

  // No loop, end 5: positions 0..3 play, then silence (80h) and the voice is off.
  start(0, seg, 5, 0x100);
  mix_tick();
  EXPECT_EQ(mixed(6), (std::vector<int>{half(0), half(10), half(20), half(30), 0x80, 0x80}));
  EXPECT_EQ(mod_voices[0].sample_segment, 0);

  // The same sample on a voice that only adds, under a silent first voice.
  std::memset(mod_voices, 0, sizeof mod_voices);
  start(2, seg, 3, 0x100);
  write_pos = ring_start;
  mix_tick();
  EXPECT_EQ(mixed(6), (std::vector<int>{half(0), half(10), 0x80, 0x80, 0x80, 0x80}));
  EXPECT_EQ(mod_voices[2].sample_segment, 0);

  // Loop 2..6 at step 3: 0, 3, then past the end back exactly to 2, twice.
  start(0, seg, 6, 0x300);
  mod_voices[0].loop_start = 2;
  mod_voices[0].loop_end = 6;
  write_pos = ring_start;
  mix_tick();
  EXPECT_EQ(mixed(4), (std::vector<int>{half(0), half(30), half(20), half(20)}));
  EXPECT_EQ(mod_voices[0].sample_segment, seg);

  // An end of 0 is reached at once.
  start(0, seg, 0, 0x100);
  write_pos = ring_start;
  mix_tick();
  EXPECT_EQ(mixed(6), repeat(0x80, 6));
  EXPECT_EQ(mod_voices[0].sample_segment, 0);
}

TEST_F(MixerTest, VolumeRowsFromVoiceVolumeAndMusicLevel) {
  tick_bytes = 2;
  uint16_t seg = place_sample(repeat(127, 64));
  struct Case {
    uint8_t volume, master, music;
    int expected;
  } cases[] = {
      {64, 255, 255, 0x80 + 63},  // row 63
      {1, 255, 255, 0x80},        // row 0 already
      {0, 255, 255, 0x80},
      {64, 255, 3, 0x80},                     // music level 3: row 0
      {64, 255, 128, 0x80 + 127 * 33 / 128},  // level 128, row 32
      {32, 127, 255, 0x80 + 127 * 16 / 128},  // level 127, row 15
  };
  for (const Case& c : cases) {
    set_volumes(c.master, c.music, 255);
    start(0, seg, 64, 0x100, c.volume);
    write_pos = ring_start;
    mix_tick();
    EXPECT_EQ(mixed(2), repeat(c.expected, 2)) << int(c.volume) << " " << int(c.master) << " " << int(c.music);
  }
}

TEST_F(MixerTest, StereoSidesAndInterleave) {
  channel_count = 8;
  mix_setup(22222, 1);
  tick_bytes = 8;  // two groups of 4 bytes
  const int left = 0, right = 1;
  const int side_of[8] = {left, right, right, left, left, right, right, left};
  for (int ch = 0; ch < 8; ++ch) {
    std::memset(mod_voices, 0, sizeof mod_voices);
    start(ch, place_sample({20, 40, 60, 80, 100, 120}), 6, 0x100);
    write_pos = ring_start;
    mix_tick();
    std::vector<int> sound = {half(20), half(40), half(60), half(80)};
    std::vector<int> expected(8, 0x80);
    // Frames L, R: the voice's samples land on its side of each frame.
    for (int f = 0; f < 4; ++f) expected[f * 2 + side_of[ch]] = sound[f];
    EXPECT_EQ(mixed(8), expected) << "channel " << ch;
    EXPECT_EQ(mix_end, ring_start + 8);
  }

  // Left and right voices together, each side summed on its own.
  std::memset(mod_voices, 0, sizeof mod_voices);
  start(0, place_sample(repeat(20, 16), 0), 16, 0x100);
  start(3, place_sample(repeat(100, 16), 1), 16, 0x100);
  start(2, place_sample(repeat(-60, 16), 2), 16, 0x100);
  write_pos = ring_start;
  mix_tick();
  int l = 0x80 + 10 + 50, r = 0x80 - 30;
  EXPECT_EQ(mixed(8), (std::vector<int>{l, r, l, r, l, r, l, r}));
}

TEST_F(MixerTest, EndedOrPausedSongMixesSilence) {
  // Running states read the DMA position: 4 bytes due from the ring's start.
  lead_bytes = 4;
  set_dma_address(ring_phys_low);
  for (uint8_t state : {3, 4}) {
    start(0, place_sample(repeat(90, 16)), 16, 0x100);
    play_state = state;
    write_pos = ring_start;
    mix_tick();
    EXPECT_EQ(mixed(4), repeat(0x80, 4)) << int(state);
    EXPECT_EQ(mod_voices[0].sample_segment, 0);
  }
}

TEST_F(MixerTest, MixPastTheRingEndIsCopiedToItsStart) {
  tick_bytes = 8;
  ring_length = 32;
  start(0, place_sample({2, 4, 6, 8, 10, 12, 14, 16, 18}), 9, 0x100);
  write_pos = uint16_t(ring_start + 28);
  mix_tick();
  EXPECT_EQ(ring(28, 4), (std::vector<int>{half(2), half(4), half(6), half(8)}));
  EXPECT_EQ(ring(0, 4), (std::vector<int>{half(10), half(12), half(14), half(16)}));
  EXPECT_EQ(write_pos, ring_start + 4);
}

TEST_F(MixerTest, RunningMixFollowsTheDmaPosition) {
  ring_phys_low = 0x1000;
  struct Case {
    uint16_t ring_length, lead, written, played, expected;
  } cases[] = {
      {64, 16, 20, 10, 6},             // to 16 bytes ahead of the read position
      {64, 16, 20, 11, 6},             // an odd address counts from the even one below
      {64, 16, 30, 50, 36},            // the target wrapped past the ring's end
      {64, 16, 26, 10, 0},             // already far enough ahead
      {7104, 1776, 7100, 6424, 1092},  // cut where the region ends
  };
  play_state = 2;
  for (const Case& c : cases) {
    ring_length = c.ring_length;
    lead_bytes = c.lead;
    set_dma_address(uint16_t(ring_phys_low + c.played));
    write_pos = uint16_t(ring_start + c.written);
    uint16_t before = write_pos;
    mix_tick();
    EXPECT_EQ(mix_end - before, c.expected) << c.written << " " << c.played;
  }
}

TEST_F(MixerTest, SizesForTheOutputRate) {
  // The ring follows the rate asked for, the step the frames the card
  // really plays (a time constant rounds it: 22,727 for 22,222 in stereo).
  struct Case {
    uint16_t rate;
    uint8_t stereo;
    uint16_t frame_rate;
    uint16_t tick, ring;
    uint32_t step;
  } cases[] = {
      {22222, 0, 22222, 444, 7104, 41236},
      {22222, 1, 22727, 888, 6592, 40320},
      {11025, 0, 11111, 220, 3520, 82473},
  };
  for (const Case& c : cases) {
    output_frame_rate_hz = c.frame_rate;
    mix_setup(c.rate, c.stereo);
    EXPECT_EQ(tick_bytes, c.tick);
    EXPECT_EQ(lead_bytes, 4 * c.tick);
    EXPECT_EQ(ring_length, c.ring);
    EXPECT_EQ(step_constant, c.step);
    EXPECT_EQ(write_pos, ring_start);
  }
}

TEST(MixerVolumes, LevelsFromMasterAndVolume) {
  struct Case {
    uint8_t master, volume, level;
  } cases[] = {{255, 255, 255}, {0, 255, 0}, {127, 200, 100}, {255, 1, 1}};
  for (const Case& c : cases) {
    set_volumes(c.master, c.volume, c.volume);
    EXPECT_EQ(music_level, c.level);
    EXPECT_EQ(effects_level, c.level);
  }
}

}  // namespace
