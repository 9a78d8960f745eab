// The pan mixer on hand-made voices: the frames it leaves in the ring for
// known samples, steps, volumes and pan positions, in 16 and 8 bits, and how
// much it mixes, also when a tick nests in a running mix.
#include "sound/output/pan_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "platform/platform.h"
#include "sound/output/card_driver.h"
#include "sound/output/mix_ring.h"
#include "sound/player/ems_tracks.h"
#include "sound/player/player_state.h"
#include "tests/support/mod_builder.h"

namespace {

using Frame = std::pair<int, int>;  // left, right

class PanMixerTest : public ::testing::Test {
 protected:
  PanMixerTest() {
    mix_block = 0;
    track_ems_handle = 0;
    EXPECT_TRUE(allocate_pan_block());
    build_pan_tables();
    Regs r{};
    r.h.ah = 0x48;
    r.x.bx = 0x100;
    intdos(&r, &r);
    sample_segment_ = r.x.ax;
    std::memset(mod_voices, 0, sizeof mod_voices);
    channel_count = 4;
    play_state = 0;
    mix_depth = 0;
    set_volumes(255, 255, 255);
    pan_mix_setup(22222, OUTPUT_STEREO_S16);
    output_dma = 1;
    ring_dma_words = 0;
    ring_phys_low = 0;
  }
  ~PanMixerTest() override { free_mix_block(); }

  uint16_t place_sample(const std::vector<int>& bytes, uint16_t paragraph = 0) {
    uint16_t seg = uint16_t(sample_segment_ + paragraph);
    for (size_t i = 0; i < bytes.size(); ++i)
      pm_.pc().memory().write8(machine::Memory::linear(seg, uint16_t(i)), uint8_t(bytes[i]));
    return seg;
  }

  // A voice at full volume from position 0 with no loop; step in 16.16.
  void start(int channel, uint16_t segment, uint16_t end, uint32_t step, uint8_t pan = 0, uint8_t volume = 64) {
    VoiceState& v = mod_voices[channel];
    v = VoiceState{};
    v.sample_segment = segment;
    v.end = end;
    v.step = step;
    v.volume = volume;
    v.pan = pan;
  }

  std::string ring_bytes(uint16_t from, uint16_t count) {
    return pm_.memory(mix_block, uint16_t(ring_start + from), count);
  }
  // 16-bit frames from ring offset `from`.
  std::vector<Frame> frames(uint16_t count, uint16_t from = 0) {
    std::string b = ring_bytes(from, uint16_t(count * 4));
    std::vector<Frame> out;
    for (uint16_t f = 0; f < count; ++f) {
      auto word = [&](int i) { return int(int16_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8))); };
      out.push_back({word(f * 4), word(f * 4 + 2)});
    }
    return out;
  }
  // 8-bit frames: signed bytes.
  std::vector<Frame> frames8(uint16_t count) {
    std::string b = ring_bytes(0, uint16_t(count * 2));
    std::vector<Frame> out;
    for (uint16_t f = 0; f < count; ++f) out.push_back({int8_t(b[f * 2]), int8_t(b[f * 2 + 1])});
    return out;
  }
  void fill_ring(uint8_t value, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i)
      pm_.pc().memory().write8(machine::Memory::linear(mix_block, uint16_t(ring_start + i)), value);
  }
  void set_dma_address(uint16_t address) {
    machine::IoBus& io = pm_.pc().io();
    io.out8(0x0C, 0);
    io.out8(0x02, uint8_t(address));
    io.out8(0x02, uint8_t(address >> 8));
  }
  // One call from the ring's start, of at least the 64 frames a call mixes.
  void mix(uint16_t count) {
    if (count < kPanMinFrames) count = kPanMinFrames;
    tick_bytes = uint16_t(count * (pan_output_16 ? 4 : 2));
    write_pos = mix_end = ring_start;
    pan_mix_tick();
  }

  PlayerMachine pm_;
  uint16_t sample_segment_ = 0;
};

std::vector<int> repeat(int value, size_t count) { return std::vector<int>(count, value); }
std::vector<Frame> same(Frame f, size_t count) { return std::vector<Frame>(count, f); }

TEST_F(PanMixerTest, VolumeTableRows) {
  struct Case {
    int row, byte, value;
  } cases[] = {
      {0, 0x7F, 0},   {0, 0x80, 0},    {1, 0x7F, 508},     {1, 0x80, -512},
      {31, 0x01, 64}, {31, 0xFF, -64}, {63, 0x80, -16384}, {63, 0x7F, 16256},
  };
  for (const Case& c : cases) {
    std::string b = pm_.memory(mix_block, uint16_t(volume_tables + c.row * 512 + c.byte * 2), 2);
    EXPECT_EQ(int16_t(uint8_t(b[0]) | (uint8_t(b[1]) << 8)), c.value) << "row " << c.row << " byte " << c.byte;
  }
}

TEST_F(PanMixerTest, PlacementKeepsTheRingInsideOneDmaPage) {
  struct Case {
    uint16_t segment, ring, tables;
  } cases[] = {{0x1800, 0, 0x8000}, {0x1801, 0x8000, 0}, {0x2000, 0, 0x8000}, {0x2FFF, 0x8000, 0}};
  Regs free_samples{};
  free_samples.h.ah = 0x49;
  free_samples.x.es = sample_segment_;
  intdos(&free_samples, &free_samples);
  for (const Case& c : cases) {
    // Hold the memory below the wanted segment so that DOS hands that one out.
    free_mix_block();
    Regs r{};
    r.h.ah = 0x48;
    r.x.bx = 1;
    intdos(&r, &r);
    uint16_t first_free = r.x.ax;
    r = Regs{};
    r.h.ah = 0x49;
    r.x.es = first_free;
    intdos(&r, &r);
    ASSERT_LT(first_free, c.segment);
    r = Regs{};
    r.h.ah = 0x48;
    r.x.bx = uint16_t(c.segment - first_free - 1);  // its arena header takes a paragraph
    intdos(&r, &r);
    uint16_t filler = r.x.ax;
    ASSERT_TRUE(allocate_pan_block());
    EXPECT_EQ(mix_block, c.segment);
    EXPECT_EQ(ring_start, c.ring);
    EXPECT_EQ(volume_tables, c.tables);
    uint32_t first = uint32_t(mix_block) * 16 + ring_start;
    EXPECT_EQ(first >> 16, (first + kPanRegionBytes - 1) >> 16);
    free_mix_block();
    r = Regs{};
    r.h.ah = 0x49;
    r.x.es = filler;
    intdos(&r, &r);
  }
  ASSERT_TRUE(allocate_pan_block());
}

// A steady sample value of 64 at full volume: row r gives 64 x (r + 1) x 2.
TEST_F(PanMixerTest, PanPositionsChooseTheRows) {
  uint16_t seg = place_sample(repeat(64, 64));
  struct Case {
    uint8_t pan;
    Frame frame;
  } cases[] = {
      {0, {8192, 1024}},                       // rows 63 and 7
      {3, {8192, 4096}},                       // rows 63 and 31: left twice the right
      {7, {7168, 6656}},                       // rows 55 and 51
      {8, {6656, 7168}},  {12, {4096, 8192}},  // the reverse of 3
      {15, {1024, 8192}},
  };
  for (const Case& c : cases) {
    start(0, seg, 64, 0x10000, c.pan);
    mix(4);
    EXPECT_EQ(frames(4), same(c.frame, 4)) << "pan " << int(c.pan);
  }
  // Volume and music level scale both rows: 32 x 127 x 256 >> 16 = row 15.
  set_volumes(127, 255, 255);
  start(0, seg, 64, 0x10000, 3, 32);
  mix(2);
  EXPECT_EQ(frames(2), same({2048, 1024}, 2));
}

TEST_F(PanMixerTest, InterpolatesOnlyBelowOneWholeStep) {
  uint16_t seg = place_sample({0, 100, 0, 100, 0, 100, 0, 100});
  struct Case {
    uint32_t step;
    std::vector<int> values;  // before the volume: row 63 multiplies by 128
  } cases[] = {
      // Halves: g = 32 gives s0 + d x 33 / 32, rounded down both ways.
      {0x8000, {0, 51, 100, 48}},
      // One and a half: a fraction, but no interpolation.
      {0x18000, {0, 100, 100, 0}},
      // Quarters: g = 16 and 48.
      {0x4000, {0, 26, 51, 76}},
      // A fraction below 1/64 (g = 0) plays s0 unchanged.
      {0x0100, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    start(0, seg, 8, c.step);
    mix(4);
    std::vector<Frame> expected;
    for (int v : c.values) expected.push_back({v * 128, v * 16});
    EXPECT_EQ(frames(4), expected) << "step " << c.step;
  }
  // Falling towards -101: -101 >> 1 = -51, and -51 x 17 / 32 rounds down to -28.
  start(0, place_sample({0, -101, 0, 0}, 1), 4, 0x4000);
  mix(2);
  EXPECT_EQ(frames(2), (std::vector<Frame>{{0, 0}, {-28 * 128, -28 * 16}}));
}

TEST_F(PanMixerTest, EndAndLoopHandling) {
  std::vector<int> tens;
  for (int i = 0; i < 16; ++i) tens.push_back(i * 10);
  uint16_t seg = place_sample(tens);
  auto at = [](std::vector<int> values) {
    std::vector<Frame> out;
    for (int v : values) out.push_back({v * 128, v * 16});
    return out;
  };

  // No loop, end 5: positions 0..3 play, then zeros, and the voice is off.
  start(0, seg, 5, 0x10000);
  mix(6);
  EXPECT_EQ(frames(6), at({0, 10, 20, 30, 0, 0}));
  EXPECT_EQ(mod_voices[0].sample_segment, 0);

  // On a voice that adds under a silent first voice: nothing after its end.
  std::memset(mod_voices, 0, sizeof mod_voices);
  fill_ring(0x55, 24);
  start(2, seg, 3, 0x10000);
  mix(6);
  EXPECT_EQ(frames(6), at({0, 10, 0, 0, 0, 0}));
  EXPECT_EQ(mod_voices[2].sample_segment, 0);

  // Loop 2..6 at step 3: 0, 3, then past the end back exactly to 2, twice.
  start(0, seg, 6, 0x30000);
  mod_voices[0].loop_start = 2;
  mod_voices[0].loop_end = 6;
  mix(4);
  EXPECT_EQ(frames(4), at({0, 30, 20, 20}));
  EXPECT_EQ(mod_voices[0].sample_segment, seg);

  // An end of 0 is reached at once.
  start(0, seg, 0, 0x10000);
  mix(3);
  EXPECT_EQ(frames(3), at({0, 0, 0}));
  EXPECT_EQ(mod_voices[0].sample_segment, 0);
}

TEST_F(PanMixerTest, VoicesAddWithSaturationIn16And8Bits) {
  struct Case {
    const char* what;
    uint8_t layout;
    std::vector<int> values;  // a steady sample per channel 0..3, all at pan 0
    Frame frame;
  } cases[] = {
      {"16 bits: two voices add", OUTPUT_STEREO_S16, {100, -20}, {80 * 128, 80 * 16}},
      {"16 bits: positive overflow stops at 7FFFh", OUTPUT_STEREO_S16, {127, 127, 127}, {32767, 3 * 2032}},
      {"16 bits: negative overflow stops at 8000h", OUTPUT_STEREO_S16, {-128, -128, -128}, {-32768, 3 * -2048}},
      // 8 bits: the high bytes of each voice's values, summed in 8 bits.
      {"8 bits: high bytes", OUTPUT_STEREO_S8, {100}, {50, 6}},
      {"8 bits: each voice's high byte, not the sum's", OUTPUT_STEREO_S8, {1, 1}, {0, 0}},
      {"8 bits: positive overflow stops at 7Fh", OUTPUT_STEREO_S8, {127, 127, 127}, {127, 3 * 7}},
      {"8 bits: negative overflow stops at 80h", OUTPUT_STEREO_S8, {-128, -128, -128}, {-128, 3 * -8}},
  };
  for (const Case& c : cases) {
    pan_mix_setup(22222, c.layout);
    std::memset(mod_voices, 0, sizeof mod_voices);
    for (size_t ch = 0; ch < c.values.size(); ++ch)
      start(int(ch), place_sample(repeat(c.values[ch], 16), uint16_t(ch * 8)), 16, 0x10000);
    mix(4);
    EXPECT_EQ(c.layout == OUTPUT_STEREO_S16 ? frames(4) : frames8(4), same(c.frame, 4)) << c.what;
    EXPECT_EQ(mix_end, ring_start + 64 * (c.layout == OUTPUT_STEREO_S16 ? 4 : 2)) << c.what;
  }
}

// Long mixes of noise against the frame arithmetic worked out one frame at
// a time from the tables in the block: end and loop tests, interpolation
// through the product rows, the two volume rows, saturating sums; in both
// output widths, at steps below one, from one to two and above, on runs
// cut short by tight loops and at the top of the sample's segment.
TEST_F(PanMixerTest, LongMixesMatchTheFrameArithmetic) {
  constexpr uint16_t kFrames = 1000;
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0x1000;  // a whole segment, for voices near its top
  intdos(&r, &r);
  ASSERT_FALSE(r.x.flags & 1);
  const uint16_t seg = r.x.ax;
  uint32_t seed = 2024;
  for (uint32_t i = 0; i < 0x10000; ++i) {
    seed = seed * 1103515245u + 12345u;
    int n = int(seed >> 16);
    int b = (n % 5 == 0) ? ((n & 8) ? 127 : -128) : int8_t(n);
    pm_.pc().memory().write8(machine::Memory::linear(seg, uint16_t(i)), uint8_t(b));
  }
  struct Voice {
    uint16_t position, fraction, end, loop_start, loop_end;
    uint32_t step;
    uint8_t volume, pan;
  };
  struct Case {
    const char* what;
    uint8_t layout;
    std::vector<Voice> voices;
    bool altered_row;  // row 40 of the block overwritten before the play's setup
  } cases[] = {
      {"steps below one, four voices adding",
       OUTPUT_STEREO_S16,
       {{0, 0, 60000, 0, 0, 0x0C123, 64, 0},
        {1000, 0x8001, 60000, 0, 0, 0x08000, 64, 3},
        {2000, 0xFFFF, 60000, 0, 0, 0x00FFF, 50, 9},
        {3000, 0x1234, 60000, 0, 0, 0x0FFFF, 64, 15}},
       false},
      {"steps from one to two and above",
       OUTPUT_STEREO_S16,
       {{0, 0x4000, 60000, 0, 0, 0x10000, 64, 2},
        {5000, 0, 60000, 0, 0, 0x1ABCD, 64, 7},
        {9000, 0xF000, 60000, 0, 0, 0x1FFFF, 33, 12},
        {1, 0x0101, 60000, 0, 0, 0x2468A, 64, 5},
        {7, 0, 60000, 0, 0, 0x7FFFF, 64, 1}},
       false},
      {"tight loops",
       OUTPUT_STEREO_S16,
       {{100, 0, 137, 100, 137, 0x0B000, 64, 4},
        {200, 0x7777, 203, 200, 203, 0x03000, 64, 11},
        {300, 0, 340, 310, 340, 0x15555, 64, 8},
        {400, 0, 420, 400, 418, 0x0E38E, 64, 0}},
       false},
      {"loop starts at or past the loop's end, one frame at a time",
       OUTPUT_STEREO_S16,
       {{10, 0, 20, 19, 20, 0x08000, 64, 0},
        {40, 0x1000, 45, 60, 45, 0x0C000, 64, 9},
        {0xFFF0, 0, 0xFFFF, 0xFFFF, 0xFFFF, 0x04000, 64, 3}},
       false},
      {"the top of the segment",
       OUTPUT_STEREO_S16,
       {{0xFF00, 0x8000, 0xFFFF, 0xFF40, 0xFFFF, 0x0E000, 64, 0},
        {0xFFC0, 0, 0xFFFF, 0, 0, 0x0C000, 64, 6},
        {0xFF00, 0, 0xFFFF, 0xFFE8, 0xFFFF, 0x1C000, 64, 13}},
       false},
      {"a voice ending under one that goes on, then silence",
       OUTPUT_STEREO_S16,
       {{500, 0, 700, 0, 0, 0x0A000, 64, 0}, {800, 0, 1100, 0, 0, 0x0D000, 64, 15}},
       false},
      {"8 bits",
       OUTPUT_STEREO_S8,
       {{0, 0, 60000, 0, 0, 0x0C123, 64, 0},
        {100, 0, 137, 100, 137, 0x0B000, 64, 4},
        {0xFF00, 0x8000, 0xFFFF, 0xFF40, 0xFFFF, 0x0E000, 64, 12},
        {5000, 0, 60000, 0, 0, 0x1ABCD, 64, 7}},
       false},
      {"a row that is not the built one",
       OUTPUT_STEREO_S16,
       {{0, 0, 60000, 0, 0, 0x0C123, 40, 0}, {1000, 0x8001, 60000, 0, 0, 0x08000, 40, 6}},
       true},
  };
  for (const Case& c : cases) {
    build_pan_tables();
    if (c.altered_row)
      for (int i = 0; i < 256; ++i)
        pokew(MK_FP(mix_block, uint16_t(volume_tables + 40 * 512 + i * 2)), uint16_t(i * 1234 + 7));
    pan_mix_setup(22222, c.layout);
    const bool wide = c.layout == OUTPUT_STEREO_S16;
    std::memset(mod_voices, 0, sizeof mod_voices);
    channel_count = int(c.voices.size());
    std::vector<Frame> expected(kFrames, {0, 0});
    uint64_t accesses = 0;  // a word is one
    auto table = [](uint16_t at) { return int(int16_t(peekw(MK_FP(mix_block, uint16_t(volume_tables + at))))); };
    for (size_t ch = 0; ch < c.voices.size(); ++ch) {
      const Voice& v = c.voices[ch];
      start(int(ch), seg, v.end, v.step, v.pan, v.volume);
      VoiceState& s = mod_voices[ch];
      s.position = v.position;
      s.position_fraction = v.fraction;
      s.loop_start = v.loop_start;
      s.loop_end = v.loop_end;
      auto row = [&](uint16_t gain) { return std::min<uint32_t>(63, (uint32_t(v.volume) * music_level * gain) >> 16); };
      const uint32_t left_row = row(pan_gain_left[v.pan]), right_row = row(pan_gain_right[v.pan]);
      uint32_t position = v.position, end = v.end;
      uint16_t fraction = v.fraction;
      bool sounding = true;
      for (uint16_t k = 0; k < kFrames; ++k) {
        if (sounding && (end == 0 || position + 1 >= end)) {
          if (v.loop_end != 0) {
            end = v.loop_end;
            position = v.loop_start;
          } else {
            sounding = false;
          }
        }
        if (!sounding) {
          if (ch != 0) break;
          expected[k] = {0, 0};
          accesses += wide ? 2 : 1;
          continue;
        }
        accesses += 3 + (ch == 0 ? 1 : 2) * (wide ? 2 : 1);
        int s0 = int8_t(peekb(MK_FP(seg, uint16_t(position))));
        int s1 = int8_t(peekb(MK_FP(seg, uint16_t(position + 1))));
        uint8_t value = uint8_t(s0);
        if (v.step < 0x10000 && (fraction >> 10) != 0) {
          uint8_t d = uint8_t((s1 >> 1) - (s0 >> 1));
          int product = table(uint16_t((fraction >> 10) * 512 + d * 2));
          value = uint8_t(uint16_t(uint16_t(s0 << 8) + uint16_t(product << 2)) >> 8);
          ++accesses;
        }
        int left = table(uint16_t(left_row * 512 + value * 2));
        int right = table(uint16_t(right_row * 512 + value * 2));
        if (!wide) {
          left >>= 8;
          right >>= 8;
        }
        const int top = wide ? 32767 : 127;
        Frame& f = expected[k];
        f = ch == 0 ? Frame(left, right)
                    : Frame(std::clamp(f.first + left, -top - 1, top), std::clamp(f.second + right, -top - 1, top));
        uint32_t sum = uint32_t(fraction) + (v.step & 0xFFFF);
        fraction = uint16_t(sum);
        position += (v.step >> 16) + (sum >> 16);
      }
    }
    // The machine time of the voices' accesses, over what a mix of silence
    // (voice 0 writing zeros) takes beyond its own.
    auto time_of_mix = [&] {
      const machine::Nanos before = pm_.pc().clock().now();
      mix(kFrames);
      return pm_.pc().clock().now() - before;
    };
    const machine::Nanos took = time_of_mix();
    EXPECT_EQ(wide ? frames(kFrames) : frames8(kFrames), expected) << c.what;
    std::memset(mod_voices, 0, sizeof mod_voices);
    const machine::Nanos silence = time_of_mix();
    EXPECT_EQ(took - silence, (int64_t(accesses) - kFrames * (wide ? 2 : 1)) * platform::detail::kMemoryAccessNs)
        << c.what;
  }
}

TEST_F(PanMixerTest, EndedOrPausedSongMixesZeros) {
  lead_bytes = 256;
  set_dma_address(ring_phys_low);
  for (uint8_t state : {3, 4}) {
    fill_ring(0x55, 256);
    start(0, place_sample(repeat(90, 128)), 128, 0x10000);
    play_state = state;
    write_pos = ring_start;
    pan_mix_tick();
    EXPECT_EQ(frames(64), same({0, 0}, 64)) << int(state);
    EXPECT_EQ(mod_voices[0].sample_segment, 0);
  }
}

TEST_F(PanMixerTest, FewerThan64FramesWaitForTheNextTick) {
  start(0, place_sample(repeat(90, 256)), 256, 0x10000);
  play_state = 2;
  struct Case {
    uint16_t lead;
    bool mixed;
  } cases[] = {{63 * 4, false}, {63 * 4 + 2, false}, {64 * 4, true}};
  for (const Case& c : cases) {
    fill_ring(0x55, 4);
    lead_bytes = c.lead;
    set_dma_address(ring_phys_low);
    write_pos = mix_end = ring_start;
    pan_mix_tick();
    EXPECT_EQ(write_pos, ring_start + (c.mixed ? c.lead : 0)) << c.lead;
    Frame expected = c.mixed ? Frame(90 * 128, 90 * 16) : Frame(0x5555, 0x5555);
    EXPECT_EQ(frames(1)[0], expected) << c.lead;
  }
}

// A tick that nests in a running mix: the running mix ends at mix_end and
// will wrap over what follows; the nested one only appends silence.
TEST_F(PanMixerTest, NestedTickAppendsSilenceAfterTheRunningMix) {
  start(0, place_sample(repeat(90, 256)), 256, 0x10000);
  mix_depth = 2;
  struct Case {
    const char* what;
    uint8_t layout;
    uint16_t due, running;  // bytes due now; bytes of the running mix
    uint16_t appended;
  } cases[] = {
      {"16 bits", OUTPUT_STEREO_S16, 100, 40, 60},
      {"16 bits: half a frame is not appended", OUTPUT_STEREO_S16, 102, 40, 60},
      {"8 bits", OUTPUT_STEREO_S8, 102, 40, 62},
      {"nothing due beyond the running mix", OUTPUT_STEREO_S16, 40, 40, 0},
      {"less due than the running mix", OUTPUT_STEREO_S16, 20, 40, 0},
  };
  for (const Case& c : cases) {
    pan_mix_setup(22222, c.layout);
    fill_ring(0x55, 200);
    tick_bytes = c.due;
    write_pos = ring_start;
    mix_end = uint16_t(ring_start + c.running);
    pan_mix_tick();
    EXPECT_EQ(mix_end, ring_start + c.running + c.appended) << c.what;
    EXPECT_EQ(write_pos, ring_start) << c.what;
    std::string bytes = ring_bytes(0, 200);
    EXPECT_EQ(bytes.substr(0, c.running), std::string(c.running, char(0x55))) << c.what;
    EXPECT_EQ(bytes.substr(c.running, c.appended), std::string(c.appended, char(0))) << c.what;
    EXPECT_EQ(bytes.substr(c.running + c.appended), std::string(200 - c.running - c.appended, char(0x55))) << c.what;
  }
  EXPECT_EQ(mod_voices[0].position, 0) << "the nested tick mixes no voice";
}

TEST_F(PanMixerTest, MixPastTheRingEndIsCopiedToItsStart) {
  ring_length = 400;
  start(0, place_sample({2, 4, 6, 8, 10, 12, 14, 16, 18}), 9, 0x10000);
  tick_bytes = 64 * 4;
  write_pos = mix_end = uint16_t(ring_start + 384);
  pan_mix_tick();
  EXPECT_EQ(frames(4, 384), (std::vector<Frame>{{256, 32}, {512, 64}, {768, 96}, {1024, 128}}));
  EXPECT_EQ(frames(5, 0), (std::vector<Frame>{{1280, 160}, {1536, 192}, {1792, 224}, {2048, 256}, {0, 0}}));
  EXPECT_EQ(write_pos, ring_start + 384 + 256 - 400);
}

TEST_F(PanMixerTest, SizesForTheOutputRate) {
  struct Case {
    uint16_t rate;
    uint8_t layout;
    uint16_t tick, ring;
    uint32_t step;
  } cases[] = {
      {44100, OUTPUT_STEREO_S16, 3528, 28224, 5319472},
      {44100, OUTPUT_STEREO_S8, 1764, 28224, 5319472},
      {22222, OUTPUT_STEREO_S16, 1776, 14208, 10556598},
      {10000, OUTPUT_STEREO_S8, 400, 6400, 23458873},
  };
  for (const Case& c : cases) {
    output_frame_rate_hz = c.rate;
    pan_mix_setup(c.rate, c.layout);
    EXPECT_EQ(tick_bytes, c.tick);
    EXPECT_EQ(lead_bytes, 4 * c.tick);
    EXPECT_EQ(ring_length, c.ring);
    EXPECT_EQ(step_constant, c.step);
    EXPECT_EQ(write_pos, ring_start);
  }
}

}  // namespace
