// Sample effects on the UltraSound driver, through the driver call layer on
// a virtual PC with the card: where effects go in card memory, how a voice
// is set going, what the GF1 puts out (pitch, side, the music beside it),
// the fade before the end, and what is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "sound/output/card_driver.h"
#include "sound/output/gus_effects.h"
#include "sound/output/tick_clock.h"
#include "sound/player/effects.h"
#include "sound/player/gus_voice.h"
#include "sound/setup/driver.h"
#include "tests/sound/output/gf1_log.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::kMillisecond;
using machine::kSecond;
using machine::Nanos;

struct RecordingSink : machine::AudioSink {
  void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    data.insert(data.end(), bytes, bytes + frame_count * f.channels * (f.bits / 8));
  }
  // One side of the 16-bit stereo output.
  std::vector<int> side(int which) const {
    std::vector<int> out;
    for (size_t at = size_t(which) * 2; at + 1 < data.size(); at += 4)
      out.push_back(int16_t(uint16_t(data[at] | (data[at + 1] << 8))));
    return out;
  }
  machine::AudioFormat format;
  std::vector<uint8_t> data;
};

double rms(const std::vector<int>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < v.size(); ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

// A square wave, `period` bytes of +100 then -100.
std::string square(size_t bytes, size_t period) {
  std::string out(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) out[i] = char(i % period < period / 2 ? 100 : -100);
  return out;
}

// A module whose one sample (1,000 bytes at card address 0) sounds on
// channel 0 only when `notes` is set.
ModBuilder module(bool notes) {
  ModBuilder mod(4);
  mod.sample(
      1,
      {.length_words = 500, .volume = 64, .loop_start_words = 0, .loop_length_words = 500, .data = square(1000, 50)});
  mod.orders({0});
  if (notes) mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  return mod;
}

class GusEffectsTest : public ::testing::Test {
 protected:
  ~GusEffectsTest() override {
    if (hooks_installed) sound_stop(CARD_GUS);
    sound_release(CARD_GUS);
    pc().set_audio_sink(nullptr);
  }
  machine::Machine& pc() { return pm_->pc(); }
  void run_for(Nanos span) { pc().run_until(pc().clock().now() + span); }

  void fresh_machine(uint32_t memory_bytes = 1u << 20, int dma = 1) {
    if (pm_) {
      if (hooks_installed) sound_stop(CARD_GUS);
      sound_release(CARD_GUS);
      pc().set_audio_sink(nullptr);
      card_.reset();
    }
    pm_ = std::make_unique<PlayerMachine>();
    sink_.data.clear();
    machine::UltraSound::Settings s;
    s.port = 0x240;
    s.dma = dma;
    s.memory_bytes = memory_bytes;
    card_ = std::make_shared<machine::UltraSound>(pc(), s);
    pc().add_device(card_);
    pc().set_audio_sink(&sink_);
    config_ = SoundConfig{0x240, uint8_t(dma), 11, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
  }
  void init_and_load(const ModBuilder& mod) {
    pm_->write_file("music.dat", mod.bytes());
    ASSERT_EQ(sound_init(CARD_GUS, kDriverSignature, &config_), 0);
    ASSERT_EQ(sound_load_module(CARD_GUS, "music.dat"), 0);
  }
  uint16_t load(const std::string& name, const std::string& bytes, uint16_t flags = 0) {
    pm_->write_file(name, bytes);
    uint16_t handle = 0xFFFF;
    EXPECT_EQ(sound_load_sample(CARD_GUS, name.c_str(), flags, &handle), 0) << name;
    return handle;
  }

  std::unique_ptr<PlayerMachine> pm_;
  RecordingSink sink_;
  std::shared_ptr<machine::UltraSound> card_;
  SoundConfig config_;
};

// Behind the module's sample on 32-byte boundaries, the bytes as in the
// file (made signed when asked); free_samples numbers from 0 again but
// keeps the memory taken; release gives it back.
TEST_F(GusEffectsTest, EffectsGoBehindTheModuleInCardMemory) {
  for (int dma : {0, 1}) {
    SCOPED_TRACE(dma ? "by DMA" : "by programmed I/O");
    fresh_machine(1u << 20, dma);
    init_and_load(module(false));
    std::string first = square(1001, 20), unsigned_bytes = square(600, 30);
    for (char& b : unsigned_bytes) b = char(b ^ 0x80);
    EXPECT_EQ(load("one.raw", first), 0);
    EXPECT_EQ(load("two.raw", unsigned_bytes, kEffectFlipSign), 2);
    EXPECT_EQ(effect_table[0].place, 1024u);
    EXPECT_EQ(effect_table[0].length, 1000);
    EXPECT_EQ(effect_table[1].place, 2048u);
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(char(card_->peek_memory(1024 + uint32_t(i))), first[i]) << i;
    for (size_t i = 0; i < 600; ++i)
      ASSERT_EQ(char(card_->peek_memory(2048 + uint32_t(i)) ^ 0x80), unsigned_bytes[i]) << i;
    EXPECT_EQ(char(card_->peek_memory(2048 + 600)), char(unsigned_bytes[599] ^ 0x80)) << "the last byte repeated";

    sound_free_samples(CARD_GUS);
    EXPECT_EQ(load("one.raw", first), 0);
    EXPECT_EQ(effect_table[0].place, 2656u) << "the memory of freed effects stays taken";
    sound_release(CARD_GUS);
    EXPECT_EQ(effect_count, 0) << "release takes the effects with the card memory";
  }
}

// How play_sample sets a card voice going, and how the voices rotate.
TEST_F(GusEffectsTest, VoicesEightToTwentyThreeInTurn) {
  fresh_machine();
  init_and_load(module(false));
  uint16_t handle = load("boom.raw", square(10000, 40));
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  for (int n = 0; n < 17; ++n) {
    uint16_t hz = uint16_t(4000 + 1000 * n);
    sound_play_sample(CARD_GUS, handle, hz, uint16_t((n % 16) << 4));
    run_for(kMillisecond);
    card_->flush_audio();
    int voice = 8 + n % 16;
    SCOPED_TRACE(voice);
    const machine::UltraSound::Voice& v = card_->voice(voice);
    // About hz x 1,024 / 24,696, in the card's 2/1,024 steps.
    EXPECT_NEAR(v.frequency, hz * 1024.0 / 24696, 1.01);
    EXPECT_EQ(v.frequency & 1, 0);
    EXPECT_EQ(v.pan, n % 16);
    EXPECT_EQ(v.control & 0x0B, 0) << "running, 8-bit, once";
    EXPECT_EQ(v.start >> 9, 1024u);
    EXPECT_EQ(v.end >> 9, 1024u + 10000);
    EXPECT_EQ(v.ramp_end, 0xEF) << "up to the effects level";
    EXPECT_EQ(v.ramp_control & 0x40, 0) << "ramping up";
  }
  EXPECT_EQ(gus_next_effect_voice, 9);
}

// The effect's tone at its frequency on the side its pan names; the music
// beside it is what it is without the effect.
TEST_F(GusEffectsTest, HeardAtItsPitchOnItsSide) {
  struct Case {
    uint8_t placement;
    int side;
  } cases[] = {{0x00, 0}, {0xF0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side ? "right" : "left");
    fresh_machine();
    init_and_load(module(false));
    // 64 bytes a period at 22,000 Hz: 343.75 Hz.
    uint16_t handle = load("tone.raw", square(60000, 64));
    ASSERT_EQ(sound_play(CARD_GUS), 0);
    run_for(100 * kMillisecond);
    card_->flush_audio();
    size_t start = sink_.data.size() / 4;
    sound_play_sample(CARD_GUS, handle, 22000, c.placement);
    run_for(1500 * kMillisecond);
    card_->flush_audio();
    std::vector<int> here = sink_.side(c.side), there = sink_.side(1 - c.side);
    size_t from = start + 2000, to = start + 2000 + 24696;  // one second of it
    EXPECT_GT(rms(here, from, to), 4 * rms(there, from, to) + 1);
    // Rising zero crossings over that second.
    std::vector<size_t> rises;
    for (size_t i = from + 1; i < to; ++i)
      if (here[i - 1] < 0 && here[i] >= 0) rises.push_back(i);
    ASSERT_GT(rises.size(), 300u);
    double hz = double(rises.size() - 1) * 24696.0 / double(rises.back() - rises.front());
    EXPECT_NEAR(hz, 343.75, 343.75 * 0.002);
  }
}

// Output with the effect = output of the music alone + output of the
// effect alone (music at level 0), frame for frame.
TEST_F(GusEffectsTest, MusicUnchangedBesideTheEffect) {
  std::vector<int> runs[3][2];
  struct Run {
    uint8_t music_volume;
    bool effect;
  } kinds[3] = {{255, false}, {0, true}, {255, true}};
  for (int k = 0; k < 3; ++k) {
    fresh_machine();
    config_.music_volume = kinds[k].music_volume;
    init_and_load(module(true));
    uint16_t handle = load("tone.raw", square(20000, 64));
    ASSERT_EQ(sound_play(CARD_GUS), 0);
    run_for(200 * kMillisecond);
    if (kinds[k].effect) sound_play_sample(CARD_GUS, handle, 16000, 0x70);
    run_for(1500 * kMillisecond);
    sound_stop(CARD_GUS);
    runs[k][0] = sink_.side(0);
    runs[k][1] = sink_.side(1);
  }
  for (int side = 0; side < 2; ++side) {
    size_t frames = std::min({runs[0][side].size(), runs[1][side].size(), runs[2][side].size()});
    ASSERT_GT(frames, 24696u);
    int effect_frames = 0;
    for (size_t i = 0; i < frames; ++i) {
      ASSERT_NEAR(runs[2][side][i], runs[0][side][i] + runs[1][side][i], 1) << "side " << side << " frame " << i;
      effect_frames += runs[1][side][i] != 0;
    }
    EXPECT_GT(effect_frames, 10000) << "the effect sounded";
  }
}

// d = length x 1,024 / frequency interrupts; the fade starts d - 64
// interrupts after the start (at d when that is less than 64), ramps down
// for 256 and then stops the voice. Counted in 32 bits.
TEST_F(GusEffectsTest, FadeBeforeTheEnd) {
  struct Case {
    uint16_t length, hz;
    int32_t countdown;
  } cases[] = {
      {20000, 10000, 2048 - 64},
      {100, 1000, 102},  // d - 64 would be below 64
      {64, 2048, 32},
      {65534, 30, 65534 * 1024 / 30 - 64},  // past 15 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    fresh_machine();
    init_and_load(module(false));
    uint16_t handle = load("boom.raw", square(c.length, 32));
    ASSERT_EQ(sound_play(CARD_GUS), 0);
    run_for(10 * kMillisecond);
    sound_play_sample(CARD_GUS, handle, c.hz, 0);
    EXPECT_EQ(gus_fade_countdown[0], c.countdown);
  }
  // The first case through: loud until the fade, then quieter over a
  // quarter of a second (not cut at once), silent and stopped after it.
  fresh_machine();
  init_and_load(module(false));
  uint16_t handle = load("boom.raw", square(20000, 32));
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  run_for(10 * kMillisecond);
  card_->flush_audio();
  size_t start = sink_.data.size() / 4;
  sound_play_sample(CARD_GUS, handle, 10000, 0);
  const Nanos interrupt = kSecond / 1024;
  run_for(1980 * interrupt);
  EXPECT_GT(gus_fade_countdown[0], 0);
  run_for(10 * interrupt);
  card_->flush_audio();
  EXPECT_LT(gus_fade_countdown[0], 0);
  EXPECT_EQ(card_->voice(8).ramp_control & 0x40, 0x40) << "ramping down";
  run_for(300 * interrupt);
  card_->flush_audio();
  EXPECT_EQ(gus_fade_countdown[0], 0);
  EXPECT_EQ(card_->voice(8).control & 0x03, 0x03) << "stopped";
  EXPECT_EQ(card_->voice(8).ramp_control & 0x03, 0x03);
  // Loudness in 20 ms windows, from the start: full before 1,984
  // interrupts, falling through the fade, nothing once it is over.
  std::vector<int> left = sink_.side(0);
  auto window = [&](double at_interrupts) {
    size_t from = start + size_t(at_interrupts * 24696 / 1024);
    return rms(left, from, from + 494);
  };
  double full = window(1000);
  ASSERT_GT(full, 1000);
  EXPECT_NEAR(window(1950), full, full * 0.05);
  EXPECT_LT(window(2030), full * 0.8);
  EXPECT_GT(window(2030), full * 0.01) << "still sounding 50 interrupts into the fade";
  EXPECT_LT(window(2100), window(2030));
  EXPECT_LT(window(2260), 20);
}

TEST_F(GusEffectsTest, PlaySampleThatPlaysNothing) {
  fresh_machine();
  init_and_load(module(false));
  uint16_t handle = load("boom.raw", square(1000, 32));
  uint16_t empty = load("empty.raw", std::string(1, 'x'));
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  struct Case {
    const char* what;
    uint16_t handle, hz, mode;
  } cases[] = {
      {"frequency 0", handle, 0, 0},
      {"a frequency below the card's smallest step", handle, 20, 0},
      {"effects switched off", handle, 8000, 1},
      {"an odd handle", 1, 8000, 0},
      {"a handle never returned", 4, 8000, 0},
      {"an effect of no bytes", empty, 8000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sound_set_mode(CARD_GUS, c.mode);
    sound_play_sample(CARD_GUS, c.handle, c.hz, 0);
    run_for(kMillisecond);
    card_->flush_audio();
    EXPECT_EQ(gus_next_effect_voice, 8);
    EXPECT_EQ(card_->voice(8).control & 0x01, 0x01) << "voice 8 stays stopped";
  }
}

// A 65th effect, and one past the fitted card memory, are refused; the
// module's sample is untouched.
TEST_F(GusEffectsTest, TableAndCardMemoryEndInARefusal) {
  fresh_machine(256 * 1024);
  init_and_load(module(false));
  std::string sample(1000, '\0');
  for (size_t i = 0; i < sample.size(); ++i) sample[i] = char(card_->peek_memory(uint32_t(i)));
  pm_->write_file("big.raw", square(65534, 32));
  uint16_t handle = 0;
  // From 1,024: three fit below 256 KiB, the fourth would not.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sound_load_sample(CARD_GUS, "big.raw", 0, &handle), 0);
  EXPECT_EQ(sound_load_sample(CARD_GUS, "big.raw", 0, &handle), 1);
  EXPECT_EQ(effect_count, 3);
  EXPECT_EQ(load("small.raw", square(1000, 32)), 6) << "what still fits loads";
  for (size_t i = 0; i < sample.size(); ++i) ASSERT_EQ(char(card_->peek_memory(uint32_t(i))), sample[i]) << i;

  sound_free_samples(CARD_GUS);
  EXPECT_EQ(sound_load_sample(CARD_GUS, "missing.raw", 0, &handle), 1);
  pm_->write_file("tiny.raw", square(8, 4));
  for (int i = 0; i < kMaxEffects; ++i) ASSERT_EQ(sound_load_sample(CARD_GUS, "tiny.raw", 0, &handle), 0);
  EXPECT_EQ(sound_load_sample(CARD_GUS, "tiny.raw", 0, &handle), 1);

  // Not while the music plays.
  sound_free_samples(CARD_GUS);
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  EXPECT_EQ(sound_load_sample(CARD_GUS, "tiny.raw", 0, &handle), 1);
}

// On a GF1 slow enough that every interrupt comes inside a stage, the
// fades that start and end meanwhile write only their own voices' ramp
// and control registers, and the stages only the module's voices.
TEST(GusEffectsOnASlowCard, FadesInsideStagesKeepTheSelection) {
  PlayerMachine pm;
  Gf1Log gf1(pm.pc(), 0x240);
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 100, .volume = 64});
  mod.orders({0});
  for (int row = 0; row < 64; ++row) mod.cell(0, row, 0, {.period = 428, .sample = 1});
  mod.cell(0, 0, 1, {.command = 0xF, .parameter = 0x01});
  pm.write_file("music.dat", mod.bytes());
  pm.write_file("boom.raw", square(400, 32));
  SoundConfig config{0x240, 0, 11, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
  ASSERT_EQ(sound_init(CARD_GUS, kDriverSignature, &config), 0);
  ASSERT_EQ(sound_load_module(CARD_GUS, "music.dat"), 0);
  uint16_t handle = 0;
  ASSERT_EQ(sound_load_sample(CARD_GUS, "boom.raw", 0, &handle), 0);
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  auto run_for = [&](Nanos span) { pm.pc().run_until(pm.pc().clock().now() + span); };
  run_for(100 * kMillisecond);
  // Sixteen effects of 50 to 200 interrupts, their fades spread out.
  for (int n = 0; n < 16; ++n) sound_play_sample(CARD_GUS, handle, uint16_t(2048 + 400 * n), 0);
  gf1.clear();
  gf1.delay_read_ns = machine::kMillisecond;
  run_for(2 * kSecond);
  gf1.delay_read_ns = 0;
  int fades = 0, stops = 0;
  for (const std::string& l : gf1.writes()) {
    int voice = std::stoi(l.substr(1));
    std::string reg = l.substr(l.find(' ') + 1, 2);
    if (voice >= 8) {
      EXPECT_TRUE(reg == "0D" || reg == "06" || reg == "07" || reg == "08" || reg == "00") << l;
      fades += l.ends_with("0D=40");
      stops += reg == "00";
    } else {
      EXPECT_LT(voice, 4) << l;
    }
  }
  EXPECT_EQ(fades, 16);
  EXPECT_EQ(stops, 16);
  for (int32_t count : gus_fade_countdown) EXPECT_EQ(count, 0);
  sound_stop(CARD_GUS);
  sound_release(CARD_GUS);
}

}  // namespace
