// The UltraSound back end against a logging GF1: the codec port found in
// the environment, the reset with its latches and the MAX codec set-up.
#include "sound/output/gus_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/memory_map.h"
#include "platform/runtime.h"
#include "sound/output/card_driver.h"
#include "sound/output/tick_clock.h"
#include "sound/player/gus_voice.h"
#include "tests/sound/output/gf1_log.h"

namespace {

using Lines = std::vector<std::string>;

std::unique_ptr<machine::Machine> machine_with(const std::vector<std::string>& environment,
                                               const std::string& program = "C:\\QV.EXE") {
  machine::MachineConfig config;
  config.environment = environment;
  config.program_name = program;
  auto pc = std::make_unique<machine::Machine>(config);
  platform::attach(pc.get());
  return pc;
}

TEST(GusCodecPort, FoundInTheEnvironment) {
  struct Case {
    const char* what;
    std::vector<std::string> environment;
    const char* program;
    uint16_t port;  // 240h + 10Ch when nothing is found
    uint8_t from_env;
  } cases[] = {
      {"none", {"PATH=C:\\", "ULTRASND=240,1,1,11,11"}, "C:\\QV.EXE", 0x34C, 0},
      {"the installer's line", {"PATH=C:\\", "ULTRA16=32C,1,1,11,0"}, "C:\\QV.EXE", 0x32C, 1},
      {"blanks before the digits", {"ULTRA16=  530"}, "C:\\QV.EXE", 0x530, 1},
      // Only upper-case digits count.
      {"lower case", {"ULTRA16=34c"}, "C:\\QV.EXE", 0x34, 1},
      {"no digits before the end", {"ULTRA16=,,,", "PATH=C:\\"}, "C:\\QV.EXE", 0x34C, 0},
      // The name may stand anywhere, also inside another value.
      {"inside a value", {"X=ULTRA16:604"}, "C:\\QV.EXE", 0x604, 1},
      // The character after the name is passed over unread.
      {"digit right after the name", {"ULTRA165=2"}, "C:\\QV.EXE", 0x2, 1},
      // The program name after the block's end is not part of it.
      {"after the end", {"PATH=C:\\"}, "C:\\ULTRA16=33C.EXE", 0x34C, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pc = machine_with(c.environment, c.program);
    gus_port = 0x240;
    codec_port = 0x34C;
    codec_port_from_env = 7;
    gus_scan_codec_port();
    EXPECT_EQ(codec_port, c.port);
    EXPECT_EQ(codec_port_from_env, c.from_env);
  }
}

// A block without its end mark: the walks stop at 32 KiB instead of going
// round the segment.
TEST(GusCodecPort, BlockWithoutEnd) {
  auto pc = machine_with({});
  // The block moved to free memory, filled to the segment's end.
  constexpr uint16_t kBlock = 0x5000;
  pc->memory().write16(machine::Memory::linear(machine::map::kPspSegment, 0x2C), kBlock);
  uint32_t env = uint32_t(kBlock) << 4;
  for (uint32_t i = 0; i < 0x10000; ++i) pc->memory().write8(env + i, 'x');
  codec_port = 0x34C;
  gus_scan_codec_port();
  EXPECT_EQ(codec_port_from_env, 0);
  const char text[] = "ULTRA16=";
  for (uint32_t i = 0; i < 8; ++i) pc->memory().write8(env + 0x100 + i, uint8_t(text[i]));
  gus_scan_codec_port();
  EXPECT_EQ(codec_port_from_env, 0);
  EXPECT_EQ(codec_port, 0x34C);
}

// The latches go in only with a DMA channel; the codec is set up on a MAX,
// or wherever ULTRA16 puts it, and the board control only on a MAX.
TEST(GusResetCard, LatchesAndCodec) {
  const Lines max_codec = {"out +10C=02", "out +10D=08", "out +10C=03", "out +10D=08",
                           "out +10C=06", "out +10D=00", "out +10C=07", "out +10D=00"};
  const Lines codec_at_34e = {"out +10E=02", "out +10F=08", "out +10E=03", "out +10F=08",
                              "out +10E=06", "out +10F=00", "out +10E=07", "out +10F=00"};
  auto latches = [](uint8_t code) {
    char c1[16], c2[16];
    std::snprintf(c1, sizeof c1, "out +B=%02X", code | 0xC0);
    std::snprintf(c2, sizeof c2, "out +B=%02X", code | 0x40);
    return Lines{"out +F=05", "out +0=03", "out +B=00", "out +F=00", "out +0=03", c1,         "out +0=43",
                 "out +B=45", "out +0=03", c2,          "out +0=43", "out +B=45", "out +0=08"};
  };
  struct Case {
    const char* what;
    uint8_t dma, revision;
    std::vector<std::string> environment;
    Lines expected;  // the card's other port writes, in order
  } cases[] = {
      {"programmed I/O, old board", 0, 0xFF, {}, {}},
      {"DMA 1", 1, 0xFF, {}, latches(1)},
      {"DMA 7, revision 5", 7, 5, {}, latches(5)},
      {"revision with the sign bit", 3, 0x80, {}, latches(2)},
      {"MAX on DMA 5",
       5,
       0x0A,
       {},
       [&] {
         Lines l = latches(3);
         l.push_back("out +106=44");
         l.insert(l.end(), max_codec.begin(), max_codec.end());
         return l;
       }()},
      {"codec named, old board", 0, 0xFF, {"ULTRA16=34E,1,1,11,0"}, codec_at_34e},
      {"codec named, MAX",
       0,
       0x0B,
       {"ULTRA16=34E,1,1,11,0"},
       [&] {
         Lines l = {"out +106=44"};
         l.insert(l.end(), codec_at_34e.begin(), codec_at_34e.end());
         return l;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto pc = machine_with(c.environment);
    Gf1Log gf1(*pc, 0x240, c.revision);
    gus_port = 0x240;
    gus_dma = c.dma;
    codec_port = 0x34C;
    gus_scan_codec_port();
    gus_reset_card();
    Lines other;
    for (const std::string& l : gf1.lines)
      if (l.rfind("out ", 0) == 0) other.push_back(l);
    EXPECT_EQ(other, c.expected);
    EXPECT_TRUE(pc->cpu().interrupts_enabled());
  }
}

// The reset itself, register by register.
TEST(GusResetCard, Registers) {
  auto pc = machine_with({});
  Gf1Log gf1(*pc, 0x240);
  gus_port = 0x240;
  gus_dma = 0;
  codec_port_from_env = 0;
  gus_reset_card();
  Lines expected = {"v0 4C=00", "delay 10", "v0 4C=01", "delay 10", "v0 41=00", "v0 45=00",
                    "v0 49=00", "v0 0E=D8", "in +6",    "read 41",  "read 49",  "read 8F"};
  for (int v = 31; v >= 0; --v) {
    Lines voice = {"select " + std::to_string(v), "v" + std::to_string(v) + " 00=03",
                   "v" + std::to_string(v) + " 0D=03", "delay 10"};
    expected.insert(expected.end(), voice.begin(), voice.end());
  }
  Lines middle = {"read 41", "read 49", "read 8F", "v0 4C=03"};
  expected.insert(expected.end(), middle.begin(), middle.end());
  for (int v = 0; v < 25; ++v) {
    Lines voice = {"select " + std::to_string(v), "v" + std::to_string(v) + " 06=3F",
                   "v" + std::to_string(v) + " 09=1000", "delay 10"};
    expected.insert(expected.end(), voice.begin(), voice.end());
  }
  EXPECT_EQ(gf1.lines, expected);
}

}  // namespace

namespace {

// One channel, full level, not paused: the lines the stages write for it.
class GusStageTest : public ::testing::Test {
 protected:
  GusStageTest() : pc_(machine_with({})), gf1_(*pc_, 0x240) {
    gus_port = 0x240;
    gus_channel_count = 1;
    music_mode = 0;
    set_volumes(255, 255, 255);
    gus_song.play_state = GUS_SONG_PLAYING;
    for (GusVoice& v : gus_voices) v = GusVoice{};
  }
  ~GusStageTest() override {
    gus_channel_count = 4;
    music_mode = 0;
  }

  Lines stage_a() {
    gf1_.clear();
    gus_stage_a();
    return gf1_.lines;
  }
  Lines stage_b() {
    gf1_.clear();
    gus_stage_b();
    return gf1_.lines;
  }

  std::unique_ptr<machine::Machine> pc_;
  Gf1Log gf1_;
};

// Sample 1 at 1000h, 1,000 bytes looped from 200; sample 2 at 2000h, 600
// bytes, once.
GusVoice on_sample(int number) {
  GusVoice v{};
  v.sample_number = uint16_t(number);
  if (number == 1) {
    v.dram_address = 0x1000;
    v.end_offset = 1000;
    v.loop_start = 200;
    v.voice_mode = 8;
  } else {
    v.dram_address = 0x2000;
    v.end_offset = 600;
    v.loop_start = 0;
    v.voice_mode = 0;
  }
  v.pan_state = 0x33;
  v.frequency_control = 348;
  return v;
}

TEST_F(GusStageTest, NoteStart) {
  GusVoice v = on_sample(1);
  v.previous_sample = 0;
  v.trigger = 2;
  v.ramp_volume = 40;  // E380h
  v.volume = 64;       // EF80h at level 255
  gus_voices[0] = v;
  EXPECT_EQ(stage_a(), (Lines{"select 0", "v0 0D=03", "v0 07=10", "v0 08=E3", "v0 0D=40"}));
  EXPECT_EQ(gus_voices[0].ramp_volume, 0);
  EXPECT_EQ(stage_b(), (Lines{"select 0", "v0 00=03", "delay 6", "v0 0A=0020", "v0 0B=0000", "delay 6",
                              // end 13E8h, loop start 10C8h
                              "v0 04=0027", "v0 05=D000", "v0 02=0021", "v0 03=9000", "v0 00=03", "v0 0D=03",
                              "v0 07=10", "v0 08=EF", "v0 0D=00", "v0 01=015C",
                              // the voice starts after every channel is set
                              "select 0", "v0 00=08", "delay 6"}));
  EXPECT_EQ(gus_voices[0].trigger, 0);
  EXPECT_EQ(stage_counter, 2);
}

// The same sample again: the bounds stay; an offset moves the start.
TEST_F(GusStageTest, NoteRestartOnTheSameSampleAtAnOffset) {
  GusVoice v = on_sample(2);
  v.previous_sample = 2;
  v.trigger = 2;
  v.start_offset = 0x100;
  v.volume = 1;  // index 0: silent, as the fade left it
  gus_voices[0] = v;
  stage_a();
  EXPECT_EQ(stage_b(), (Lines{"select 0", "v0 00=03", "delay 6", "v0 0A=0042", "v0 0B=0000", "delay 6", "v0 0D=03",
                              "v0 09=1000", "v0 01=015C", "select 0", "v0 00=00", "delay 6"}));
  EXPECT_EQ(gus_voices[0].start_offset, 0);
}

// A sample number without a note: the voice goes on in the new sample from
// where it had got to in the old one, at most to the new one's last byte,
// or from an offset given on the row.
TEST_F(GusStageTest, SampleSwitchWithoutNote) {
  gus_samples[0].location = 0x1000;
  struct Case {
    const char* what;
    uint32_t reached;  // card address the voice stands at
    uint16_t start_offset;
    Lines current;  // writes of the new position
  } cases[] = {
      {"inside the new sample", 0x1000 + 300, 0, {"v0 0A=0042", "v0 0B=5800"}},      // 212Ch
      {"past the new sample's end", 0x1000 + 900, 0, {"v0 0A=0044", "v0 0B=AE00"}},  // 2257h
      {"an offset given", 0x1000 + 300, 0x100, {"v0 0A=0042", "v0 0B=0000"}},        // 2100h
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GusVoice v = on_sample(2);
    v.previous_sample = 1;
    v.trigger = 1;
    v.start_offset = c.start_offset;
    v.ramp_volume = 64;
    v.volume = 32;  // DF00h
    gus_voices[0] = v;
    // The position as the GF1 holds it, with a fraction the switch drops.
    gf1_.answers[{0, 0x8A}] = uint16_t(c.reached >> 7);
    gf1_.answers[{0, 0x8B}] = uint16_t(((c.reached & 0x7F) << 9) | 0x123);
    EXPECT_EQ(stage_a(), (Lines{"select 0", "v0 0D=03", "v0 07=10", "v0 08=EF", "v0 0D=40"}));
    Lines expected = {"select 0", "read 8A", "read 8B"};
    expected.insert(expected.end(), c.current.begin(), c.current.end());
    Lines rest = {"delay 6", "v0 04=0044", "v0 05=B000", "v0 02=0040", "v0 03=0000", "v0 00=00",
                  "delay 6", "v0 0D=03",   "v0 07=10",   "v0 08=DF",   "v0 0D=00",   "v0 01=015C"};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(stage_b(), expected);
  }
}

// Where the switch has no place to go on from: no sample before (there is
// no old address to measure from), or an empty new sample (no last byte).
TEST_F(GusStageTest, SampleSwitchWithNowhereToGoOn) {
  struct Case {
    const char* what;
    uint16_t previous_sample;
    uint16_t end_offset;
    Lines current;
  } cases[] = {
      {"no sample before", 0, 600, {"select 0", "v0 0A=0040", "v0 0B=0000"}},
      {"an empty new sample", 1, 0, {"select 0", "read 8A", "read 8B", "v0 0A=0040", "v0 0B=0000"}},
  };
  gus_samples[0].location = 0x1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GusVoice v = on_sample(2);
    v.previous_sample = c.previous_sample;
    v.end_offset = c.end_offset;
    v.trigger = 1;
    gus_voices[0] = v;
    gf1_.answers[{0, 0x8A}] = uint16_t((0x1000 + 300) >> 7);
    gf1_.answers[{0, 0x8B}] = uint16_t(((0x1000 + 300) & 0x7F) << 9);
    Lines b = stage_b();
    ASSERT_GE(b.size(), c.current.size());
    EXPECT_EQ(Lines(b.begin(), b.begin() + long(c.current.size())), c.current);
  }
}

// The same sample number again without a note changes the volume only.
TEST_F(GusStageTest, SameSampleWithoutNote) {
  GusVoice v = on_sample(1);
  v.previous_sample = 1;
  v.trigger = 1;
  v.ramp_volume = 20;  // index 19, D300h
  v.volume = 64;
  gus_voices[0] = v;
  EXPECT_EQ(stage_a(), (Lines{"select 0"}));
  EXPECT_EQ(stage_b(), (Lines{"select 0", "v0 0D=03", "v0 07=D3", "v0 08=EF", "v0 0D=00", "v0 01=015C"}));
}

// An offset without a note: faded, then the playing voice jumps.
TEST_F(GusStageTest, OffsetJump) {
  GusVoice v = on_sample(1);
  v.previous_sample = 1;
  v.trigger = 0;
  v.start_offset = 0x200;
  v.ramp_volume = 64;
  v.volume = 64;
  gus_voices[0] = v;
  EXPECT_EQ(stage_a(), (Lines{"select 0", "v0 0D=03", "v0 07=10", "v0 08=EF", "v0 0D=40"}));
  EXPECT_EQ(stage_b(), (Lines{"select 0", "v0 0A=0024", "v0 0B=0000", "delay 6", "v0 0D=03", "v0 07=10", "v0 08=EF",
                              "v0 0D=00", "v0 01=015C"}));
  EXPECT_EQ(gus_voices[0].start_offset, 0);
}

// A pan asked for moves the card's pan once; a pause holds every voice at
// the silent level, both ends of every ramp.
TEST_F(GusStageTest, PanAndPause) {
  GusVoice v = on_sample(1);
  v.previous_sample = 1;
  v.pan_state = 0x3C;
  v.trigger = 2;
  v.ramp_volume = 64;
  v.volume = 64;
  gus_voices[0] = v;
  music_mode = 2;
  EXPECT_EQ(stage_a(), (Lines{"select 0", "v0 0D=03", "v0 07=10", "v0 08=10", "v0 0D=40"}));
  Lines b = stage_b();
  ASSERT_GE(b.size(), 2u);
  EXPECT_EQ(b[1], "v0 0C=0C");
  EXPECT_EQ(gus_voices[0].pan_state, 0xCC);
  EXPECT_NE(std::find(b.begin(), b.end(), "v0 09=1000"), b.end());
  gus_voices[0].volume = 64;
  gus_voices[0].ramp_volume = 64;
  b = stage_b();
  EXPECT_EQ(b, (Lines{"select 0", "v0 0D=03", "v0 09=1000", "v0 01=015C"}));
}

// After the song's end every channel is silenced before the fade.
TEST_F(GusStageTest, SongEnded) {
  gus_channel_count = 2;
  for (GusVoice& v : gus_voices) {
    v = on_sample(1);
    v.volume = v.ramp_volume = 50;
    v.period = 428;
  }
  gus_song.play_state = GUS_SONG_ENDED;
  gus_song.next_order = 5;
  stage_a();
  EXPECT_EQ(gus_song.next_order, 0);
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(gus_voices[c].volume, 0);
    EXPECT_EQ(gus_voices[c].frequency_control, 0);
    EXPECT_EQ(gus_voices[c].period, 0);
  }
  Lines b = stage_b();
  EXPECT_EQ(gf1_.writes(), (Lines{"v0 0D=03", "v0 09=1000", "v0 01=0000", "v1 0D=03", "v1 09=1000", "v1 01=0000"}));
  (void)b;
}

}  // namespace

namespace {

// The UltraSound's clock takes any tempo; a timer rate not above the tick
// rate divides by hz + 1 instead of overflowing.
TEST(GusTempo, NoClampAndTheDivisorRule) {
  uint8_t min = tempo_min, max = tempo_max;
  uint16_t rate = timer_rate;
  tempo_min = 0;
  tempo_max = 255;
  struct Case {
    uint8_t bpm;
    uint16_t timer_rate;
    uint32_t increment;
  } cases[] = {
      {125, 1024, 50u * 4194304u},
      {255, 1024, 102u * 4194304u},
      {33, 1024, 13u * 4194304u},
      {255, 102, uint32_t((102ull << 32) / 103)},
      {255, 0, uint32_t((102ull << 32) / 103)},
      {255, 103, uint32_t((102ull << 32) / 103)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpm);
    SCOPED_TRACE(c.timer_rate);
    timer_rate = c.timer_rate;
    set_tempo(c.bpm);
    EXPECT_EQ(tick_increment, c.increment);
  }
  timer_rate = rate;
  tempo_min = min;
  tempo_max = max;
}

}  // namespace
