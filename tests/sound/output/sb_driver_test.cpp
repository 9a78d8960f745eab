// The Sound Blaster driver through its function table, on a virtual PC with
// the card installed: what the DSP is made to do, what reaches its DAC, and
// what play leaves behind after stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/dma.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/rtc.h"
#include "machine/sb/sound_blaster.h"
#include "sound/output/mixer.h"
#include "sound/output/sb_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/player_state.h"
#include "sound/setup/driver.h"
#include "tests/support/golden.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::kMillisecond;
using machine::kSecond;
using machine::SoundBlaster;

struct RecordingSink : machine::AudioSink {
  void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    data.insert(data.end(), bytes, bytes + frame_count * f.channels * (f.bits / 8));
  }
  machine::AudioFormat format;
  std::vector<uint8_t> data;
};

// A 1,000-byte looping sample of constant value 64, struck on row 0 of the
// given channel: at full volume it mixes to 32, so 0A0h on the DAC.
ModBuilder steady_module(int channel) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500,
                 .volume = 64,
                 .loop_start_words = 0,
                 .loop_length_words = 500,
                 .data = std::string(1000, char(64))});
  mod.orders({0});
  mod.cell(0, 0, channel, {.period = 428, .sample = 1});
  return mod;
}

// Ramps (the builder's default data) on two channels with a few notes: a
// sound that changes all the time.
ModBuilder moving_module() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 300, .volume = 48, .loop_start_words = 20, .loop_length_words = 200});
  mod.sample(2, {.length_words = 400, .volume = 64});
  mod.orders({0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  mod.cell(0, 0, 1, {.period = 254, .sample = 2});
  mod.cell(0, 4, 1, {.period = 320, .sample = 2});
  mod.cell(0, 8, 0, {.period = 214, .sample = 1, .command = 0xA, .parameter = 0x02});
  return mod;
}

// Two patterns with the effects a tune leans on: arpeggio, slides, tone
// portamento, vibrato, tremolo, volume slides, a sample offset, a retrigger,
// a note cut, a speed change, a pattern break; looping and one-shot samples.
ModBuilder effects_module() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 300, .volume = 48, .loop_start_words = 20, .loop_length_words = 200});
  mod.sample(2, {.length_words = 400, .volume = 64});
  mod.sample(3, {.length_words = 256, .volume = 40, .loop_start_words = 0, .loop_length_words = 256});
  mod.orders({0, 1, 0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1, .command = 0x0, .parameter = 0x37});
  mod.cell(0, 0, 1, {.period = 254, .sample = 2, .command = 0x9, .parameter = 0x01});
  mod.cell(0, 0, 2, {.period = 856, .sample = 3, .command = 0x4, .parameter = 0x46});
  mod.cell(0, 0, 3, {.period = 320, .sample = 3, .command = 0x7, .parameter = 0x38});
  mod.cell(0, 4, 0, {.command = 0x1, .parameter = 0x04});
  mod.cell(0, 6, 1, {.period = 170, .sample = 2, .command = 0xE, .parameter = 0x93});
  mod.cell(0, 8, 0, {.period = 214, .command = 0x3, .parameter = 0x08});
  mod.cell(0, 10, 2, {.command = 0x6, .parameter = 0x02});
  mod.cell(0, 12, 3, {.command = 0xA, .parameter = 0x40});
  mod.cell(0, 14, 1, {.period = 226, .sample = 2, .command = 0xE, .parameter = 0xC3});
  mod.cell(0, 16, 0, {.command = 0xF, .parameter = 0x04});
  mod.cell(0, 20, 2, {.period = 640, .sample = 3, .command = 0x2, .parameter = 0x03});
  mod.cell(0, 24, 3, {.command = 0xD, .parameter = 0x00});
  mod.cell(1, 0, 0, {.period = 381, .sample = 1, .command = 0x5, .parameter = 0x02});
  mod.cell(1, 0, 1, {.period = 190, .sample = 2, .command = 0xC, .parameter = 0x20});
  mod.cell(1, 8, 2, {.period = 508, .sample = 3, .command = 0xE, .parameter = 0xA4});
  mod.cell(1, 16, 3, {.period = 302, .sample = 1, .command = 0xD, .parameter = 0x00});
  return mod;
}

class SbDriverTest : public ::testing::Test {
 protected:
  SbDriverTest() {
    hooks_installed = 0;
    play_state = 0;
    tick_busy = 0;
    mix_block = 0;
    pc().set_audio_sink(&sink_);
    config_ = SoundConfig{0x220, 1, 5, 22222, 0, 0, 0, 0, 0, 255, 255, 255};
  }
  ~SbDriverTest() override {
    if (hooks_installed) sound_stop(CARD_SB);
    sound_release(CARD_SB);
    pc().set_audio_sink(nullptr);
  }

  machine::Machine& pc() { return pm_->pc(); }

  // Releases the driver and starts again on a fresh PC without a card.
  void next_machine() {
    if (hooks_installed) sound_stop(CARD_SB);
    sound_release(CARD_SB);
    pc().set_audio_sink(nullptr);
    card_.reset();
    pm_ = std::make_unique<PlayerMachine>();
    pc().set_audio_sink(&sink_);
    sink_.data.clear();
    mix_block = 0;
  }
  void run_for(machine::Nanos span) { pc().run_until(pc().clock().now() + span); }

  void install_card(SoundBlaster::Model model) {
    SoundBlaster::Settings s;
    s.model = model;
    s.port = 0x220;
    s.irq = 5;
    s.dma8 = 1;
    card_ = std::make_shared<SoundBlaster>(pc(), s);
    pc().add_device(card_);
  }

  // init and load_module; play's failure flag.
  uint16_t start(const ModBuilder& mod) {
    pm_->write_file("music.dat", mod.bytes());
    EXPECT_EQ(sound_init(CARD_SB, kDriverSignature, &config_), 0);
    EXPECT_EQ(sound_load_module(CARD_SB, "music.dat"), 0);
    return sound_play(CARD_SB);
  }

  machine::FarAddress vector(uint8_t n) { return pc().cpu().vector(n); }

  std::unique_ptr<PlayerMachine> pm_ = std::make_unique<PlayerMachine>();
  RecordingSink sink_;
  std::shared_ptr<SoundBlaster> card_;
  SoundConfig config_;
};

TEST_F(SbDriverTest, OutputByCardAndLayout) {
  struct Case {
    const char* what;
    SoundBlaster::Model model;
    uint8_t stereo;
    uint16_t rate;
    int dac_rate, channels;
    bool high_speed;
    std::vector<uint8_t> frame;  // channel 0 sounding
  } cases[] = {
      // Time constant D3h.
      {"SB 2.0 mono", SoundBlaster::Model::sb20, 0, 22222, 22222, 1, false, {0xA0}},
      // Time constant A6h: 1,000,000 / 90.
      {"SB 2.0 mono, 11,025 Hz", SoundBlaster::Model::sb20, 0, 11025, 11111, 1, false, {0xA0}},
      // Time constant 234 and the high-speed mode: 1,000,000 / 22 / 2.
      {"SB Pro stereo", SoundBlaster::Model::sbpro2, 1, 22222, 22727, 2, true, {0xA0, 0x80}},
      // DSP 4: the rate itself, still single-cycle 14h blocks in mono; the
      // SB16's codec gives 16-bit stereo, a mono value on both sides.
      {"SB16 mono, 11,025 Hz", SoundBlaster::Model::sb16, 0, 11025, 11025, 2, false, {0x00, 0x20, 0x00, 0x20}},
      // DSP 4 in stereo: C6h blocks of an odd 65,521 samples, so every other
      // block ends inside a frame; the sides must not swap there.
      {"SB16 stereo", SoundBlaster::Model::sb16, 1, 22222, 22222, 2, false, {0x00, 0x20, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install_card(c.model);
    config_.sb_pro = c.stereo;
    config_.sample_rate = c.rate;
    ASSERT_EQ(start(steady_module(0)), 0);
    EXPECT_EQ(play_state, 1);
    run_for(100 * kMillisecond);
    EXPECT_EQ(play_state, 2);
    EXPECT_TRUE(card_->speaker_on());
    EXPECT_EQ(card_->high_speed(), c.high_speed);
    if (c.model == SoundBlaster::Model::sbpro2) {
      EXPECT_EQ(card_->mixer(0x0E) & 2, 2);
    }

    // Well past the end of the first 65,521-byte DSP block: in mono the
    // card interrupt has started the next one.
    run_for(7 * kSecond);
    EXPECT_TRUE(card_->transfer_active());
    EXPECT_GT(card_->transfers_done(), 65521u * 1.1);
    EXPECT_EQ(sink_.format.rate_hz, c.dac_rate);
    EXPECT_EQ(sink_.format.channels, c.channels);
    sink_.data.clear();
    run_for(200 * kMillisecond);
    ASSERT_GE(sink_.data.size(), 1000u);
    std::vector<uint8_t> expected;
    while (expected.size() < sink_.data.size()) expected.insert(expected.end(), c.frame.begin(), c.frame.end());
    EXPECT_EQ(sink_.data, expected);

    sound_stop(CARD_SB);
    EXPECT_FALSE(card_->transfer_active());
    EXPECT_FALSE(card_->high_speed());
    EXPECT_TRUE(card_->speaker_on());
    if (c.model != SoundBlaster::Model::sb20) {
      EXPECT_EQ(card_->mixer(0x22), 0xFF);
      EXPECT_EQ(card_->mixer(0x04), 0xFF);
    }
    next_machine();
  }
}

TEST_F(SbDriverTest, StereoSidesReachTheirDacs) {
  install_card(SoundBlaster::Model::sbpro2);
  config_.sb_pro = 1;
  ASSERT_EQ(start(steady_module(1)), 0);
  run_for(300 * kMillisecond);
  sink_.data.clear();
  run_for(100 * kMillisecond);
  ASSERT_GE(sink_.data.size(), 100u);
  for (size_t i = 0; i < sink_.data.size(); i += 2) {
    ASSERT_EQ(sink_.data[i], 0x80) << i;
    ASSERT_EQ(sink_.data[i + 1], 0xA0) << i;
  }
}

TEST_F(SbDriverTest, StopPutsBackWhatPlayChanged) {
  for (uint8_t timer : {0, 1}) {
    SCOPED_TRACE(timer ? "system timer" : "real-time clock");
    install_card(SoundBlaster::Model::sbpro2);
    config_.system_compatibility = timer;
    uint8_t clock_vector = timer ? 0x08 : 0x70;
    machine::FarAddress clock_before = vector(clock_vector);
    machine::FarAddress card_before = vector(0x0D);
    ASSERT_EQ(start(steady_module(0)), 0);
    run_for(500 * kMillisecond);
    EXPECT_NE(vector(clock_vector), clock_before);
    sound_stop(CARD_SB);

    EXPECT_EQ(vector(clock_vector), clock_before);
    EXPECT_EQ(vector(0x0D), card_before);
    EXPECT_NE(pc().pic().imr(0) & 0x20, 0) << "card IRQ masked";
    EXPECT_NE(pc().pic().imr(1) & 0x01, 0) << "IRQ 8 masked";
    pc().io().out8(0x70, 0x0B);
    EXPECT_EQ(pc().io().in8(0x71) & 0x70, 0);
    pc().io().out8(0x70, 0x0A);
    EXPECT_EQ(pc().io().in8(0x71) & 0x0F, 6);
    EXPECT_EQ(pc().pit().divisor(0), 0);
    EXPECT_TRUE(pc().dma().masked(1));
    EXPECT_EQ(chain_countdown, kChainInterval);

    // And nothing runs on: no more ticks, no more output.
    uint8_t row = uint8_t(row_offset);
    sink_.data.clear();
    run_for(500 * kMillisecond);
    EXPECT_EQ(uint8_t(row_offset), row);
    EXPECT_TRUE(sink_.data.empty());
    next_machine();
  }
}

TEST_F(SbDriverTest, NoCardAnsweringMeansNothingInstalled) {
  machine::FarAddress rtc_before = vector(0x70), card_before = vector(0x0D);
  uint8_t master_mask = pc().pic().imr(0), slave_mask = pc().pic().imr(1);
  EXPECT_EQ(start(steady_module(0)), 1);
  EXPECT_EQ(vector(0x70), rtc_before);
  EXPECT_EQ(vector(0x0D), card_before);
  EXPECT_EQ(pc().pic().imr(0), master_mask);
  EXPECT_EQ(pc().pic().imr(1), slave_mask);
  EXPECT_EQ(hooks_installed, 0);
  EXPECT_EQ(play_state, 0);
}

TEST_F(SbDriverTest, RingStaysAheadOfTheCard) {
  install_card(SoundBlaster::Model::sb20);
  ASSERT_EQ(start(moving_module()), 0);
  run_for(200 * kMillisecond);
  uint32_t ring_linear = uint32_t(mix_block) * 16 + ring_start;
  for (int i = 0; i < 40; ++i) {
    run_for(7 * kMillisecond + i * 311 * machine::kMicrosecond);
    int played = int(pc().dma().current_linear_address(1) - ring_linear);
    int written = write_pos - ring_start;
    int ahead = ((written - played) % ring_length + ring_length) % ring_length;
    EXPECT_GE(ahead, lead_bytes / 2) << i;
    EXPECT_LE(ahead, lead_bytes) << i;
  }
}

TEST_F(SbDriverTest, DacStreamIsTheSameEveryRun) {
  std::vector<uint8_t> runs[2];
  for (auto& run : runs) {
    install_card(SoundBlaster::Model::sbpro2);
    config_.sb_pro = 1;
    ASSERT_EQ(start(moving_module()), 0);
    run_for(2 * kSecond);
    sound_stop(CARD_SB);
    run = sink_.data;
    next_machine();
  }
  ASSERT_GT(runs[0].size(), 80000u);
  EXPECT_EQ(runs[0], runs[1]);
  // A sound, not one value over and over.
  int changes = 0;
  for (size_t i = 2; i < runs[0].size(); ++i) changes += runs[0][i] != runs[0][i - 2];
  EXPECT_GT(changes, 1000);
}

// The DAC stream of a module that runs through the effects, byte for byte,
// mono and SB Pro stereo: any change to the sequencer, the mixer or the
// back end that changes what is heard shows here.
TEST_F(SbDriverTest, DacStreamMatchesItsGoldenFile) {
  struct Case {
    SoundBlaster::Model model;
    uint8_t sb_pro;
    const char* golden;
  } cases[] = {{SoundBlaster::Model::sb20, 0, "dac_effects_sb.bin"},
               {SoundBlaster::Model::sbpro2, 1, "dac_effects_sbpro.bin"}};
  for (const Case& c : cases) {
    install_card(c.model);
    config_.sb_pro = c.sb_pro;
    ASSERT_EQ(start(effects_module()), 0);
    run_for(3 * kSecond);
    sound_stop(CARD_SB);
    golden::expect_golden(c.golden, std::string(sink_.data.begin(), sink_.data.end()));
    next_machine();
  }
}

// A note sounds at its pitch at whatever rate the card really plays: a time
// constant counts whole microseconds, so on the SB Pro in stereo 22,222 Hz
// becomes 22,727 frames a second (and 15,000 Hz 15,151; 11,025 Hz mono
// 11,111), while a DSP 4 takes the rate as it is. A square of 64 bytes at
// period 113 is 3,579,540 / 113 / 64 = 495 Hz (16 of them in one loop, so the
// loop's end costs next to nothing); the mixer's 8.8 steps keep it within
// 0.3 % (a step constant for the rate asked for was up to 2 % sharp).
TEST_F(SbDriverTest, NotesSoundAtTheirPitchAtTheRateTheCardPlays) {
  struct Case {
    SoundBlaster::Model model;
    uint8_t sb_pro;
    uint16_t rate;
    int frame_rate;  // what the DAC plays
  } cases[] = {
      {SoundBlaster::Model::sb20, 0, 22222, 22222},   {SoundBlaster::Model::sbpro2, 1, 22222, 22727},
      {SoundBlaster::Model::sbpro2, 1, 15000, 15152}, {SoundBlaster::Model::sb20, 0, 11025, 11111},
      {SoundBlaster::Model::sb16, 0, 22050, 22050},
  };
  ModBuilder mod(4);
  ModSample square;
  square.length_words = 512;
  square.loop_length_words = 512;
  for (int i = 0; i < 1024; ++i) square.data += char(i % 64 < 32 ? 0x40 : 0xC0);
  mod.sample(1, square).orders({0});
  mod.cell(0, 0, 0, {.period = 113, .sample = 1});
  const double expected_hz = 3579540.0 / 113 / 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << (c.sb_pro ? "stereo" : "mono"));
    install_card(c.model);
    config_.sb_pro = c.sb_pro;
    config_.sample_rate = c.rate;
    ASSERT_EQ(start(mod), 0);
    run_for(2 * kSecond);
    sound_stop(CARD_SB);
    ASSERT_EQ(sink_.format.rate_hz, c.frame_rate);
    // Rising edges of the left (or only) side, after the first tenth of a second.
    const size_t frame_bytes = size_t(sink_.format.channels * sink_.format.bits / 8);
    const size_t frames = sink_.data.size() / frame_bytes;
    auto high_at = [&](size_t f) {
      const uint8_t* p = sink_.data.data() + f * frame_bytes;
      return sink_.format.bits == 8 ? p[0] > 0x80 : int16_t(uint16_t(p[0] | p[1] << 8)) > 0;
    };
    long first = -1, last = -1, edges = 0;
    for (size_t f = size_t(c.frame_rate / 10) + 1; f < frames; ++f) {
      bool high = high_at(f), was_high = high_at(f - 1);
      if (high && !was_high) {
        if (first < 0) first = long(f);
        last = long(f);
        ++edges;
      }
    }
    ASSERT_GT(edges, 100);
    double measured_hz = double(edges - 1) * c.frame_rate / double(last - first);
    EXPECT_NEAR(measured_hz, expected_hz, expected_hz * 0.004) << edges << " edges";
    next_machine();
  }
}

TEST_F(SbDriverTest, PauseSilencesAndResumeRuns) {
  install_card(SoundBlaster::Model::sb20);
  ASSERT_EQ(start(steady_module(0)), 0);
  run_for(300 * kMillisecond);
  ASSERT_EQ(sound_set_mode(CARD_SB, 2), 0);
  run_for(200 * kMillisecond);
  EXPECT_EQ(play_state, 4);
  sink_.data.clear();
  run_for(200 * kMillisecond);
  ASSERT_FALSE(sink_.data.empty());
  EXPECT_EQ(sink_.data, std::vector<uint8_t>(sink_.data.size(), 0x80));
  uint8_t mode = 0;
  sound_get_mode(CARD_SB, &mode);
  EXPECT_EQ(mode, 2);
  ASSERT_EQ(sound_set_mode(CARD_SB, 0), 0);
  run_for(100 * kMillisecond);
  EXPECT_EQ(play_state, 2);
}

TEST_F(SbDriverTest, EndedSongWaitsForAPauseAndResumeToStartAgain) {
  install_card(SoundBlaster::Model::sb20);
  // One position at speed 1, no valid restart: over after 64 ticks.
  ModBuilder mod = steady_module(0);
  mod.cell(0, 0, 1, {.command = 0xF, .parameter = 0x01});
  mod.restart(127);
  ASSERT_EQ(start(mod), 0);
  run_for(2 * kSecond);
  ASSERT_EQ(play_state, 3);
  run_for(300 * kMillisecond);
  EXPECT_EQ(play_state, 3) << "without a pause the song stays ended";
  EXPECT_EQ(mod_voices[0].sample_segment, 0);

  ASSERT_EQ(sound_set_mode(CARD_SB, 2), 0);
  run_for(100 * kMillisecond);
  EXPECT_EQ(play_state, 4);
  ASSERT_EQ(sound_set_mode(CARD_SB, 0), 0);
  sink_.data.clear();
  run_for(400 * kMillisecond);
  EXPECT_EQ(play_state, 2);
  EXPECT_EQ(order_position, 0);
  EXPECT_NE(mod_voices[0].sample_segment, 0) << "row 0 is played again";
  EXPECT_NE(std::find(sink_.data.begin(), sink_.data.end(), 0xA0), sink_.data.end());
}

TEST_F(SbDriverTest, TickDueDuringTickWorkIsDropped) {
  install_card(SoundBlaster::Model::sb20);
  ASSERT_EQ(start(steady_module(0)), 0);
  run_for(300 * kMillisecond);
  tick_busy = 1;
  uint8_t tick_before = mod_tick;
  uint16_t row_before = row_offset, write_before = write_pos;
  run_for(300 * kMillisecond);
  EXPECT_EQ(mod_tick, tick_before);
  EXPECT_EQ(row_offset, row_before);
  EXPECT_EQ(write_pos, write_before);
  tick_busy = 0;
  run_for(300 * kMillisecond);
  EXPECT_NE(row_offset, row_before);
}

TEST_F(SbDriverTest, SettingsAndTableEdges) {
  install_card(SoundBlaster::Model::sb20);
  ASSERT_EQ(sound_init(CARD_SB, kDriverSignature, &config_), 0);
  // Without the signature nothing is taken.
  SoundConfig other = config_;
  other.port = 0x240;
  EXPECT_EQ(sound_init(CARD_SB, 0x1234, &other), 1);
  EXPECT_EQ(output_port, 0x220);

  ASSERT_EQ(sound_set_volumes(CARD_SB, 255, 128, 200), 0);
  uint8_t master = 0, music = 0, effects = 0;
  ASSERT_EQ(sound_get_volumes(CARD_SB, &master, &music, &effects), 0);
  EXPECT_EQ(master, 255);
  EXPECT_EQ(music, 128);
  EXPECT_EQ(effects, 200);
  EXPECT_EQ(music_level, 128);

  struct RateCase {
    uint16_t asked, kept;
  } rates[] = {{5000, 10000}, {15000, 15000}, {44100, 22222}};
  for (const RateCase& r : rates) {
    sound_set_rate(CARD_SB, r.asked);
    EXPECT_EQ(output_rate_hz, r.kept);
  }

  // Functions past the table, a missing effect file, a missing module.
  DriverRegs regs{};
  EXPECT_EQ(driver_entries[CARD_SB](19, regs), 1);
  EXPECT_EQ(driver_entries[CARD_SB](0xFFFF, regs), 1);
  uint16_t handle = 7;
  EXPECT_EQ(sound_load_sample(CARD_SB, "boom.raw", 0, &handle), 1);
  EXPECT_EQ(sound_load_module(CARD_SB, "missing.dat"), 1);
  EXPECT_EQ(mix_block, 0) << "a module that cannot be opened takes no memory";
  EXPECT_EQ(sound_play(CARD_SB), 1);
  EXPECT_EQ(hooks_installed, 0);
}

TEST_F(SbDriverTest, RunLeftPlayingDoesNotHauntTheNext) {
  install_card(SoundBlaster::Model::sb20);
  ASSERT_EQ(start(steady_module(0)), 0);
  run_for(100 * kMillisecond);
  uint16_t old_block = mix_block;
  // The run ends here without stop or release; the next one gets a new PC.
  pc().set_audio_sink(nullptr);
  card_.reset();
  pm_ = std::make_unique<PlayerMachine>();
  pc().set_audio_sink(&sink_);
  install_card(SoundBlaster::Model::sb20);
  // Something of the new run's own where the old block was.
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0x800;
  intdos(&r, &r);
  ASSERT_EQ(r.x.ax, old_block);

  machine::FarAddress rtc_before = vector(0x70), card_before = vector(0x0D);
  ASSERT_EQ(start(steady_module(0)), 0);
  EXPECT_NE(mix_block, old_block);
  run_for(300 * kMillisecond);
  EXPECT_FALSE(sink_.data.empty());
  sound_stop(CARD_SB);
  EXPECT_EQ(vector(0x70), rtc_before);
  EXPECT_EQ(vector(0x0D), card_before);
}

TEST_F(SbDriverTest, SixteenBitChannelIsRefused) {
  install_card(SoundBlaster::Model::sb16);
  config_.dma = 5;
  machine::FarAddress rtc_before = vector(0x70);
  EXPECT_EQ(start(steady_module(0)), 1);
  EXPECT_EQ(vector(0x70), rtc_before);
  EXPECT_EQ(hooks_installed, 0);
}

}  // namespace
