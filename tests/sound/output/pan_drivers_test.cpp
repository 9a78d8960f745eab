// The Sound Blaster 16 and Pro AudioSpectrum drivers through their function
// tables, on a virtual PC with the card installed: what reaches the DAC, how
// the card is programmed and left after stop, the tracks in expanded memory
// and a tick that nests in another tick's work.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/dma.h"
#include "machine/ems.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/pas/pas16.h"
#include "machine/pic.h"
#include "machine/pit.h"
#include "machine/sb/sound_blaster.h"
#include "sound/output/mix_ring.h"
#include "sound/output/mixing_driver.h"
#include "sound/output/pan_mixer.h"
#include "sound/output/pas_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/ems_tracks.h"
#include "sound/player/player_state.h"
#include "sound/setup/driver.h"
#include "tests/support/golden.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::FarAddress;
using machine::kMillisecond;
using machine::kSecond;
using machine::ProAudioSpectrum;
using machine::SoundBlaster;

struct RecordingSink : machine::AudioSink {
  void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    format = f;
    data.insert(data.end(), bytes, bytes + frame_count * f.channels * (f.bits / 8));
  }
  // 16-bit stereo frames from byte `from` on.
  std::vector<std::pair<int, int>> frames(size_t from = 0) const {
    std::vector<std::pair<int, int>> out;
    for (size_t i = from; i + 4 <= data.size(); i += 4)
      out.push_back({int16_t(data[i] | (data[i + 1] << 8)), int16_t(data[i + 2] | (data[i + 3] << 8))});
    return out;
  }
  machine::AudioFormat format;
  std::vector<uint8_t> data;
};

// Where the tests' own routines sit; no program routine or ROM service lives there.
constexpr FarAddress kEmsWatcher{0x0050, 0x0030};
constexpr FarAddress kSharedLineHandler{0x0050, 0x0038};
constexpr FarAddress kCardIrqCounter{0x0050, 0x003C};
constexpr FarAddress kClockWatcher{0x0050, 0x0040};

// A 1,000-byte looping sample of constant value 64 struck on row 0 of the
// given channel: at full volume row 63 makes it 8192 (64 x 64 x 2).
ModBuilder steady_module(int channel, int channels = 4) {
  ModBuilder mod(channels);
  mod.sample(1, {.length_words = 500,
                 .volume = 64,
                 .loop_start_words = 0,
                 .loop_length_words = 500,
                 .data = std::string(1000, char(64))});
  mod.orders({0});
  mod.cell(0, 0, channel, {.period = 428, .sample = 1});
  return mod;
}

// Two patterns at speed 3 through the default pans (3, 12, 12, 3), E8y on
// every channel, volume slides up and down, looping and one-shot samples
// and notes struck again: the golden streams' module.
ModBuilder panning_module() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 300, .volume = 48, .loop_start_words = 20, .loop_length_words = 200});
  mod.sample(2, {.length_words = 400, .volume = 64});
  mod.sample(3, {.length_words = 256, .volume = 40, .loop_start_words = 0, .loop_length_words = 256});
  mod.orders({0, 1, 0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  mod.cell(0, 0, 1, {.period = 254, .sample = 2});
  mod.cell(0, 0, 2, {.period = 856, .sample = 3, .command = 0xA, .parameter = 0x02});
  mod.cell(0, 0, 3, {.period = 320, .sample = 3, .command = 0xF, .parameter = 0x03});
  mod.cell(0, 4, 0, {.command = 0xE, .parameter = 0x80});
  mod.cell(0, 4, 1, {.command = 0xA, .parameter = 0x04});
  mod.cell(0, 8, 1, {.command = 0xE, .parameter = 0x8F});
  mod.cell(0, 8, 2, {.command = 0xA, .parameter = 0x40});
  mod.cell(0, 12, 0, {.command = 0xE, .parameter = 0x8C});
  mod.cell(0, 12, 3, {.command = 0xE, .parameter = 0x84});
  mod.cell(0, 16, 1, {.period = 190, .sample = 2, .command = 0xE, .parameter = 0x87});
  mod.cell(0, 20, 2, {.command = 0xA, .parameter = 0x08});
  mod.cell(0, 24, 0, {.period = 214, .sample = 1, .command = 0xE, .parameter = 0x83});
  mod.cell(0, 28, 3, {.period = 240, .sample = 1, .command = 0xA, .parameter = 0x20});
  mod.cell(0, 31, 0, {.command = 0xD, .parameter = 0x00});
  mod.cell(1, 0, 0, {.period = 381, .sample = 1, .command = 0xA, .parameter = 0x03});
  mod.cell(1, 0, 1, {.period = 302, .sample = 3, .command = 0xE, .parameter = 0x8B});
  mod.cell(1, 4, 2, {.period = 508, .sample = 2, .command = 0xE, .parameter = 0x81});
  mod.cell(1, 8, 3, {.period = 170, .sample = 3, .command = 0xE, .parameter = 0x8E});
  mod.cell(1, 12, 0, {.command = 0xA, .parameter = 0x30});
  mod.cell(1, 16, 1, {.command = 0xD, .parameter = 0x00});
  return mod;
}

enum class Card { sb16, pas };

class PanDriverTest : public ::testing::Test {
 protected:
  PanDriverTest() { fresh(); }
  ~PanDriverTest() override { finish(); }

  void fresh() {
    hooks_installed = 0;
    play_state = 0;
    mix_depth = 0;
    mix_block = 0;
    track_ems_handle = 0;
    pc().set_audio_sink(&sink_);
  }
  void finish() {
    if (hooks_installed) sound_stop(card_type_);
    sound_release(card_type_);
    pc().set_audio_sink(nullptr);
  }

  machine::Machine& pc() { return pm_->pc(); }

  // Releases the driver and starts again on a fresh PC without a card.
  void next_machine(int ems_pages = 256) {
    finish();
    sb_.reset();
    pas_.reset();
    pm_ = std::make_unique<PlayerMachine>([=](machine::MachineConfig& config) { config.ems_pages = ems_pages; });
    sink_.data.clear();
    fresh();
  }
  void run_for(machine::Nanos span) { pc().run_until(pc().clock().now() + span); }

  void install_sb16(uint8_t dma) {
    SoundBlaster::Settings s;
    s.model = SoundBlaster::Model::sb16;
    s.port = 0x220;
    s.irq = 5;
    s.dma8 = dma < 4 ? dma : 1;
    s.dma16 = dma >= 4 ? dma : 5;
    sb_ = std::make_shared<SoundBlaster>(pc(), s);
    pc().add_device(sb_);
    card_type_ = CARD_SB16;
    config_ = SoundConfig{0x220, dma, 5, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
  }
  void install_pas(uint8_t dma, uint16_t port = 0x388) {
    ProAudioSpectrum::Settings s;
    s.port = port;
    s.irq = 10;
    s.dma = dma;
    pas_ = std::make_shared<ProAudioSpectrum>(pc(), s);
    pc().add_device(pas_);
    card_type_ = CARD_PAS;
    config_ = SoundConfig{port, dma, 10, 22222, 0, 0, 0, 0, 0, 255, 255, 255};
  }
  void install(Card card, uint8_t dma) {
    if (card == Card::sb16)
      install_sb16(dma);
    else
      install_pas(dma);
  }

  uint16_t load(const ModBuilder& mod) {
    pm_->write_file("music.dat", mod.bytes());
    EXPECT_EQ(sound_init(card_type_, kDriverSignature, &config_), 0);
    return sound_load_module(card_type_, "music.dat");
  }
  // init and load_module; play's failure flag.
  uint16_t start(const ModBuilder& mod) {
    EXPECT_EQ(load(mod), 0);
    return sound_play(card_type_);
  }

  FarAddress vector(uint8_t n) { return pc().cpu().vector(n); }
  uint8_t card_vector() const { return card_type_ == CARD_SB16 ? 0x0D : 0x72; }

  std::unique_ptr<PlayerMachine> pm_ = std::make_unique<PlayerMachine>();
  RecordingSink sink_;
  std::shared_ptr<SoundBlaster> sb_;
  std::shared_ptr<ProAudioSpectrum> pas_;
  int16_t card_type_ = CARD_SB16;
  SoundConfig config_{};
};

TEST_F(PanDriverTest, OutputByCardAndChannel) {
  struct Case {
    const char* what;
    Card card;
    uint8_t dma;
    uint16_t rate;
    uint16_t ring, dma_count;  // ring bytes; what the 8237 counts (bytes or words) - 1
    int dac_rate;
  } cases[] = {
      {"SB16, DMA 1, 44,100 Hz: 8-bit signed stereo", Card::sb16, 1, 44100, 28224, 28223, 44100},
      {"SB16, DMA 5, 44,100 Hz: 16-bit signed stereo in words", Card::sb16, 5, 44100, 28224, 14111, 44100},
      {"SB16, DMA 3, 10,000 Hz", Card::sb16, 3, 10000, 6400, 6399, 10000},
      // Divisor 26: 1,193,180 / 52 frames a second.
      {"PAS, DMA 5, 22,222 Hz", Card::pas, 5, 22222, 14208, 7103, 22946},
      {"PAS, DMA 1, 22,222 Hz: 16-bit frames by bytes", Card::pas, 1, 22222, 14208, 14207, 22946},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install(c.card, c.dma);
    config_.sample_rate = c.rate;
    ASSERT_EQ(start(steady_module(0)), 0);
    EXPECT_EQ(play_state, 1);
    EXPECT_EQ(ring_length, c.ring);
    EXPECT_EQ(pc().dma().base_count(c.dma), c.dma_count);
    EXPECT_TRUE(pc().dma().auto_init(c.dma));
    run_for(100 * kMillisecond);
    EXPECT_EQ(play_state, 2);
    if (c.card == Card::sb16) {
      EXPECT_EQ(sb_->transfer_channel(), c.dma);
      EXPECT_TRUE(sb_->stereo_output());
    } else {
      EXPECT_TRUE(pas_->playing());
    }

    // Well past the card's first interrupts: acknowledged, the card goes on.
    int card_irqs = 0;
    FarAddress driver_handler = vector(card_vector());
    pc().cpu().place(kCardIrqCounter, [&](machine::Regs& r) {
      ++card_irqs;
      pc().cpu().call_far(driver_handler, r);
    });
    pc().cpu().set_vector(card_vector(), kCardIrqCounter);
    run_for(4 * kSecond);
    pc().cpu().set_vector(card_vector(), driver_handler);
    // 65,521 samples a block (FFF0h + 1), 2 to a frame on the SB16; the
    // PAS's counter counts FFF0h transfers, bytes or words.
    double block_frames = c.card == Card::sb16 ? 65521 / 2.0 : (c.dma >= 4 ? 0xFFF0 / 2.0 : 0xFFF0 / 4.0);
    EXPECT_NEAR(card_irqs, 4 * c.dac_rate / block_frames, 1.0);
    EXPECT_EQ(sink_.format.rate_hz, c.dac_rate);
    EXPECT_EQ(sink_.format.channels, 2);
    EXPECT_EQ(sink_.format.bits, 16);

    // Channel 0 at pan 3: rows 63 and 31 on the two sides, 2 : 1.
    sink_.data.clear();
    run_for(200 * kMillisecond);
    auto frames = sink_.frames();
    ASSERT_GE(frames.size(), 1000u);
    std::vector<std::pair<int, int>> expected(frames.size(), std::make_pair(8192, 4096));
    EXPECT_EQ(frames, expected);
    next_machine();
  }
}

TEST_F(PanDriverTest, PanPositionsReachTheDacSides) {
  struct Case {
    const char* what;
    int channel;
    uint8_t pan_effect;  // 0: none
    std::pair<int, int> frame;
  } cases[] = {
      {"channel 0, default pan 3", 0, 0, {8192, 4096}}, {"channel 1, default pan 12", 1, 0, {4096, 8192}},
      {"channel 3, default pan 3", 3, 0, {8192, 4096}}, {"E80: hard left", 1, 0x80, {8192, 1024}},
      {"E8F: hard right", 0, 0x8F, {1024, 8192}},
  };
  for (Card card : {Card::sb16, Card::pas}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(card == Card::sb16 ? "SB16 " : "PAS ") + c.what);
      install(card, 5);
      ModBuilder mod = steady_module(c.channel);
      if (c.pan_effect)
        mod.cell(0, 0, c.channel, {.period = 428, .sample = 1, .command = 0xE, .parameter = c.pan_effect});
      ASSERT_EQ(start(mod), 0);
      run_for(300 * kMillisecond);
      sink_.data.clear();
      run_for(100 * kMillisecond);
      auto frames = sink_.frames();
      ASSERT_GE(frames.size(), 100u);
      std::vector<std::pair<int, int>> expected(frames.size(), c.frame);
      EXPECT_EQ(frames, expected);
      next_machine();
    }
  }
}

TEST_F(PanDriverTest, StopPutsBackWhatPlayChanged) {
  struct Case {
    Card card;
    uint8_t dma;
    uint8_t timer;
  } cases[] = {{Card::sb16, 1, 0}, {Card::sb16, 5, 1}, {Card::pas, 5, 0}, {Card::pas, 5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card == Card::sb16 ? "SB16" : "PAS") + " DMA " + std::to_string(c.dma) +
                 (c.timer ? ", system timer" : ", real-time clock"));
    install(c.card, c.dma);
    config_.system_compatibility = c.timer;
    uint8_t clock_vector = c.timer ? 0x08 : 0x70;
    FarAddress clock_before = vector(clock_vector), card_before = vector(card_vector());
    ASSERT_EQ(start(steady_module(0)), 0);
    run_for(500 * kMillisecond);
    EXPECT_NE(vector(clock_vector), clock_before);
    sound_stop(card_type_);

    EXPECT_EQ(vector(clock_vector), clock_before);
    EXPECT_EQ(vector(card_vector()), card_before);
    if (c.card == Card::sb16) {
      EXPECT_NE(pc().pic().imr(0) & 0x20, 0) << "IRQ 5 masked";
    } else {
      EXPECT_NE(pc().pic().imr(1) & 0x04, 0) << "IRQ 10 masked";
    }
    EXPECT_NE(pc().pic().imr(1) & 0x01, 0) << "IRQ 8 masked";
    pc().io().out8(0x70, 0x0B);
    EXPECT_EQ(pc().io().in8(0x71) & 0x70, 0);
    pc().io().out8(0x70, 0x0A);
    EXPECT_EQ(pc().io().in8(0x71) & 0x0F, 6);
    EXPECT_EQ(pc().pit().divisor(0), 0);
    EXPECT_TRUE(pc().dma().masked(c.dma));
    EXPECT_EQ(chain_countdown, kChainInterval);
    if (c.card == Card::sb16) {
      EXPECT_FALSE(sb_->transfer_active());
      EXPECT_TRUE(sb_->speaker_on());
      for (uint8_t reg : {0x30, 0x31, 0x32, 0x33}) EXPECT_EQ(sb_->mixer(reg) & 0xF8, 0xF8) << int(reg);
      EXPECT_EQ(sb_->mixer(0x3C) & 0x1E, 0x1E) << "line and CD switched to the output";
    } else {
      EXPECT_FALSE(pas_->playing());
      EXPECT_EQ(pas_->pcm_level(0), 31);
      EXPECT_EQ(pas_->pcm_level(1), 31);
      EXPECT_EQ(pas_->register_value(0x0F8A), 0x19);
    }

    // And nothing runs on: no more ticks, no more output.
    uint8_t row = uint8_t(row_offset);
    sink_.data.clear();
    run_for(500 * kMillisecond);
    EXPECT_EQ(uint8_t(row_offset), row);
    EXPECT_TRUE(sink_.data.empty());
    next_machine();
  }
}

TEST_F(PanDriverTest, Sb16WithoutAnAnsweringDspInstallsNothing) {
  card_type_ = CARD_SB16;
  config_ = SoundConfig{0x220, 5, 5, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
  FarAddress rtc_before = vector(0x70), card_before = vector(0x0D);
  uint8_t master_mask = pc().pic().imr(0), slave_mask = pc().pic().imr(1);
  EXPECT_EQ(start(steady_module(0)), 1);
  EXPECT_EQ(vector(0x70), rtc_before);
  EXPECT_EQ(vector(0x0D), card_before);
  EXPECT_EQ(pc().pic().imr(0), master_mask);
  EXPECT_EQ(pc().pic().imr(1), slave_mask);
  EXPECT_EQ(hooks_installed, 0);
  EXPECT_EQ(play_state, 0);
}

TEST_F(PanDriverTest, PasAtAnotherPortAnswersAtTranslatedRegisters) {
  install_pas(5, 0x288);
  ASSERT_EQ(start(steady_module(0)), 0);
  run_for(300 * kMillisecond);
  EXPECT_TRUE(pas_->playing());
  // By default number; the card answers at 0E8Ah, 1288h and so on.
  EXPECT_EQ(pas_->register_value(0x0F8A), 0xD9);
  EXPECT_EQ(pas_->register_value(0x0B8A), 0xE1);
  EXPECT_EQ(pas_->pcm_level(0), 31) << "the mixer at 078Bh whatever the base";
  sink_.data.clear();
  run_for(100 * kMillisecond);
  EXPECT_FALSE(sink_.data.empty());
}

// The rate divisor makes the card play 1,193,180 / 52 = 22,946 frames a
// second for a set-up rate of 22,222; the steps follow what it plays, so
// the notes keep their pitch.
TEST_F(PanDriverTest, PasPitchFollowsTheRateTheCardPlays) {
  EXPECT_EQ(pas_rate_divisor(22222), 26);
  EXPECT_EQ(pas_frame_rate(22222), 22946);
  install_pas(5);
  // The builder's ramp (byte i = i AND 7Fh) looped: a fall every 128 bytes.
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 128, .volume = 64, .loop_start_words = 0, .loop_length_words = 128});
  mod.orders({0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  ASSERT_EQ(start(mod), 0);
  EXPECT_EQ(step_constant, 10223513u);  // 234,588,733,440 / 22,946
  run_for(500 * kMillisecond);
  sink_.data.clear();
  run_for(2 * kSecond);
  auto frames = sink_.frames();
  int falls = 0;
  // Into the ramp's lowest values, at full volume below 20 x 128.
  for (size_t i = 1; i < frames.size(); ++i) falls += frames[i].first < 2560 && frames[i - 1].first >= 2560;
  // 3,579,540 / 428 bytes a second, 128 to a fall: 130.7 in two seconds
  // (126.6 with steps for 22,222 frames a second).
  double seconds = double(frames.size()) / pas_->frame_rate();
  EXPECT_NEAR(falls / seconds, 3579540.0 / 428 / 128, 0.6);
}

TEST_F(PanDriverTest, PasPassesOnInterruptsItDidNotRaise) {
  install_pas(5);
  int previous_calls = 0;
  pc().cpu().place(kSharedLineHandler, [&](machine::Regs&) {
    ++previous_calls;
    pc().io().out8(0xA0, 0x20);
    pc().io().out8(0x20, 0x20);
  });
  pc().cpu().set_vector(0x72, kSharedLineHandler);
  ASSERT_EQ(start(steady_module(0)), 0);
  // Its own interrupts stay with the driver.
  run_for(3 * kSecond);
  EXPECT_EQ(previous_calls, 0);
  EXPECT_TRUE(pas_->playing());
  // Another card on the line.
  for (int i = 0; i < 3; ++i) {
    pc().pic().pulse(10);
    run_for(10 * kMillisecond);
  }
  EXPECT_EQ(previous_calls, 3);
  run_for(2 * kSecond);
  EXPECT_TRUE(pas_->playing());
  EXPECT_EQ(previous_calls, 3);
}

TEST_F(PanDriverTest, RateLimits) {
  struct Case {
    uint16_t asked, kept;
  } rates[] = {{5000, 10000}, {22050, 22050}, {44100, 44100}, {48000, 44100}};
  for (int16_t card : {CARD_SB16, CARD_PAS}) {
    card_type_ = card;
    config_ = SoundConfig{0x220, 5, 5, 22222, 0, 0, 0, 0, 0, 255, 255, 255};
    ASSERT_EQ(sound_init(card, kDriverSignature, &config_), 0);
    for (const Case& r : rates) {
      sound_set_rate(card, r.asked);
      EXPECT_EQ(output_rate_hz, r.kept) << card << " " << r.asked;
    }
  }
}

// The DAC streams of a module that pans, slides volumes and loops samples,
// byte for byte: any change to the sequencer, the pan mixer or a back end
// that changes what is heard shows here.
TEST_F(PanDriverTest, DacStreamsMatchTheirGoldenFiles) {
  struct Case {
    Card card;
    uint8_t dma;
    uint16_t rate;
    const char* golden;
  } cases[] = {{Card::sb16, 1, 22050, "dac_panning_sb16_8bit.bin"},
               {Card::sb16, 5, 22050, "dac_panning_sb16_16bit.bin"},
               {Card::pas, 5, 22222, "dac_panning_pas.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    install(c.card, c.dma);
    config_.sample_rate = c.rate;
    ASSERT_EQ(start(panning_module()), 0);
    run_for(2 * kSecond);
    sound_stop(card_type_);
    golden::expect_golden(c.golden, std::string(sink_.data.begin(), sink_.data.end()));
    next_machine();
  }
}

// The tracks live in four EMS pages. A page of the foreground's own in the
// frame stays there: every row read saves the map, maps the tracks and
// puts the map back, and the mixer does the same around its sample effects.
TEST_F(PanDriverTest, PageMapRestoredAroundEveryTick) {
  std::vector<uint8_t> dac[2];
  for (int pass = 0; pass < 2; ++pass) {
    install_sb16(5);
    ASSERT_EQ(load(panning_module()), 0);
    ASSERT_NE(track_ems_handle, 0);
    EXPECT_EQ(track_store.seg, machine::map::kEmsFrameSegment);
    EXPECT_EQ(pc().ems().free_pages(), 256 - 4);

    // Pass 1: the foreground maps a page of its own over the tracks' page 2.
    const uint32_t marker_at = machine::Memory::linear(machine::map::kEmsFrameSegment, 2 * 16384 + 100);
    if (pass == 1) {
      Regs r{};
      r.h.ah = 0x43;
      r.x.bx = 1;
      int86(0x67, &r, &r);
      ASSERT_EQ(r.h.ah, 0);
      uint16_t own = r.x.dx;
      r = Regs{};
      r.h.ah = 0x44;
      r.h.al = 2;
      r.x.bx = 0;
      r.x.dx = own;
      int86(0x67, &r, &r);
      ASSERT_EQ(r.h.ah, 0);
      pc().memory().write8(marker_at, 0xA5);
    }
    std::vector<uint8_t> calls;
    int saves_open = 0, worst_open = 0;
    FarAddress ems = vector(0x67);
    pc().cpu().place(kEmsWatcher, [&](machine::Regs& r) {
      calls.push_back(r.h.ah);
      pc().cpu().call_far(ems, r);
      EXPECT_EQ(r.h.ah, 0) << "EMS call failed";
      if (calls.back() == 0x47) worst_open = std::max(worst_open, ++saves_open);
      if (calls.back() == 0x48) --saves_open;
    });
    pc().cpu().set_vector(0x67, kEmsWatcher);

    ASSERT_EQ(sound_play(card_type_), 0);
    for (int i = 0; i < 40; ++i) {
      run_for(50 * kMillisecond + i * 311 * machine::kMicrosecond);
      if (pass == 1) {
        ASSERT_EQ(pc().memory().read8(marker_at), 0xA5) << i;
      }
      ASSERT_EQ(saves_open, 0) << i;
    }
    sound_stop(card_type_);
    pc().cpu().set_vector(0x67, ems);
    EXPECT_EQ(worst_open, 1);
    // Each row read: save, the four pages, restore; each mix: save, restore.
    int rows = 0, mixes = 0;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
      if (calls[i] != 0x47) continue;
      if (calls[i + 1] == 0x48) {
        ++mixes;
      } else {
        ASSERT_LE(i + 5, calls.size() - 1);
        EXPECT_EQ(std::vector<uint8_t>(calls.begin() + long(i) + 1, calls.begin() + long(i) + 6),
                  (std::vector<uint8_t>{0x44, 0x44, 0x44, 0x44, 0x48}));
        ++rows;
      }
    }
    EXPECT_GT(rows, 20);
    EXPECT_GT(mixes, 80);
    // The same music whatever the foreground had in the frame.
    dac[pass] = sink_.data;
    sound_release(card_type_);
    EXPECT_EQ(track_ems_handle, 0);
    EXPECT_EQ(pc().ems().free_pages(), 256 - pass);
    next_machine();
  }
  ASSERT_GT(dac[0].size(), 100000u);
  EXPECT_TRUE(dac[0] == dac[1]);
}

TEST_F(PanDriverTest, NoExpandedMemoryFailsTheLoad) {
  struct Case {
    const char* what;
    int ems_pages;
    bool loads;
  } cases[] = {{"no EMS driver", 0, false}, {"three pages", 3, false}, {"four pages", 4, true}};
  for (int16_t card : {CARD_SB16, CARD_PAS}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(card == CARD_SB16 ? "SB16, " : "PAS, ") + c.what);
      next_machine(c.ems_pages);
      if (card == CARD_SB16)
        install_sb16(5);
      else
        install_pas(5);
      FarAddress rtc_before = vector(0x70);
      EXPECT_EQ(load(steady_module(0)), c.loads ? 0 : 1);
      if (!c.loads) {
        // The shell then plays nothing; a play asked all the same refuses.
        EXPECT_EQ(sound_play(card_type_), 1);
        EXPECT_EQ(hooks_installed, 0);
        EXPECT_EQ(vector(0x70), rtc_before);
      }
      sound_release(card_type_);
      EXPECT_EQ(mix_block, 0);
      EXPECT_EQ(track_ems_handle, 0);
      if (c.ems_pages > 0) {
        EXPECT_EQ(pc().ems().free_pages(), c.ems_pages);
      }
    }
  }
}

// A tick that falls due while another tick's work runs is not dropped: it
// advances the song and its mixer appends silence. Here the machine is kept
// busy for 40 ms, now and then, by something the clock's interrupt set off
// in the middle of a tick's work, so that ticks nest.
TEST_F(PanDriverTest, NestedTicksKeepTheTempoAndFallBackToSilence) {
  for (Card card : {Card::sb16, Card::pas}) {
    SCOPED_TRACE(card == Card::sb16 ? "SB16" : "PAS");
    for (bool hog : {false, true}) {
      install(card, 5);
      config_.sample_rate = 44100;
      // Speed 1: one row a tick, 64 rows a position, eight positions; eight
      // channels sounding, so that a tick's work outlasts a clock interrupt.
      ModBuilder mod = steady_module(0, 8);
      for (int ch = 1; ch < 8; ++ch) mod.cell(0, 0, ch, {.period = 428, .sample = 1});
      mod.cell(0, 0, 1, {.period = 428, .sample = 1, .command = 0xF, .parameter = 0x01});
      mod.orders({0, 0, 0, 0, 0, 0, 0, 0});
      ASSERT_EQ(start(mod), 0);
      int nested_ticks = 0, hogs = 0, next_hog_row = 0;
      bool busy = false;
      auto rows = [] { return order_position * 64 + row_offset / 4; };
      FarAddress clock = vector(0x70);
      pc().cpu().place(kClockWatcher, [&](machine::Regs& r) {
        uint16_t depth = mix_depth;
        uint32_t phase = tick_phase;
        pc().cpu().call_far(clock, r);
        // A tick that came while another tick's work ran.
        if (depth >= 1 && tick_phase < phase) ++nested_ticks;
        if (!hog || busy || depth == 0 || hogs == 6 || rows() < next_hog_row) return;
        ++hogs;
        next_hog_row = rows() + 25;
        busy = true;
        enable();
        for (int i = 0; i < 40000; ++i) inportb(0x80);  // 40 ms
        busy = false;
      });
      pc().cpu().set_vector(0x70, kClockWatcher);

      // The first row comes on the sixth tick.
      run_for(300 * kMillisecond);
      next_hog_row = rows();
      int rows_before = rows();
      sink_.data.clear();
      run_for(4 * kSecond);
      // 50 ticks a second at 125 BPM, every one a row.
      EXPECT_NEAR(rows() - rows_before, 200, 1) << (hog ? "with" : "without") << " nesting";
      auto frames = sink_.frames();
      size_t zero = size_t(std::count(frames.begin(), frames.end(), std::make_pair(0, 0)));
      if (hog) {
        EXPECT_EQ(hogs, 6);
        // Two ticks fall in each 40 ms stall.
        EXPECT_GE(nested_ticks, 12);
        // About a tick's worth of silence for each stall.
        EXPECT_GT(zero, 6u * frames.size() / 200);
      } else {
        EXPECT_EQ(nested_ticks, 0);
        EXPECT_EQ(zero, 0u);
      }
      pc().cpu().set_vector(0x70, clock);
      next_machine();
    }
  }
}

// The Sound Blaster 16 has no 8-bit DMA channel 2, and channel 4 carries
// the first controller on the second on every card: play refuses them
// before it touches the card, the controllers or the vectors.
TEST_F(PanDriverTest, PlayRefusesAChannelTheCardCannotUse) {
  struct Case {
    Card card;
    uint8_t dma;
    bool plays;
  } cases[] = {
      {Card::sb16, 0, true},  {Card::sb16, 1, true}, {Card::sb16, 2, false}, {Card::sb16, 3, true},
      {Card::sb16, 4, false}, {Card::sb16, 5, true}, {Card::sb16, 6, true},  {Card::sb16, 7, true},
      {Card::pas, 0, true},   {Card::pas, 2, true},  {Card::pas, 3, true},   {Card::pas, 4, false},
      {Card::pas, 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.card == Card::sb16 ? "SB16" : "PAS") + " DMA " + std::to_string(c.dma));
    install(c.card, c.dma);
    ASSERT_EQ(load(steady_module(0)), 0);
    const FarAddress rtc_before = vector(0x70), card_before = vector(card_vector());
    const uint8_t masks[2] = {pc().pic().imr(0), pc().pic().imr(1)};
    const bool dma_masked = pc().dma().masked(c.dma);
    const uint16_t dma_count = pc().dma().base_count(c.dma);
    const uint8_t pas_cross = c.card == Card::pas ? pas_->register_value(0x0F8A) : 0;
    EXPECT_EQ(sound_play(card_type_), c.plays ? 0 : 1);
    if (c.plays) {
      run_for(300 * kMillisecond);
      EXPECT_EQ(play_state, 2);
      EXPECT_FALSE(sink_.data.empty());
    } else {
      EXPECT_EQ(hooks_installed, 0);
      EXPECT_EQ(play_state, 0);
      EXPECT_EQ(vector(0x70), rtc_before);
      EXPECT_EQ(vector(card_vector()), card_before);
      EXPECT_EQ(pc().pic().imr(0), masks[0]);
      EXPECT_EQ(pc().pic().imr(1), masks[1]);
      EXPECT_EQ(pc().dma().masked(c.dma), dma_masked);
      EXPECT_EQ(pc().dma().base_count(c.dma), dma_count);
      if (c.card == Card::sb16) {
        EXPECT_FALSE(sb_->speaker_on()) << "the DSP was reset";
      } else {
        EXPECT_EQ(pas_->register_value(0x0F8A), pas_cross);
      }
      run_for(300 * kMillisecond);
      EXPECT_TRUE(sink_.data.empty());
    }
    next_machine();
  }
}

// The set-up dialog stores IRQ 0 for the Pro AudioSpectrum (it does not ask
// the card's line): the card's resident driver, when loaded, says which it
// is; without it the card plays on with no interrupt of its own. An IRQ
// set up is taken as it stands, with or without the resident driver.
TEST_F(PanDriverTest, PasCardInterruptFromTheSetUpOrTheResidentDriver) {
  struct Case {
    const char* what;
    uint8_t irq;
    bool resident_driver;
    bool card_interrupt;  // on IRQ 10, vector 72h
  } cases[] = {
      {"IRQ 10 set up, resident driver loaded", 10, true, true},
      {"IRQ 10 set up, no resident driver", 10, false, true},
      {"IRQ 0 set up: the resident driver's IRQ 10", 0, true, true},
      {"IRQ 0 set up, no resident driver: no card interrupt", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FarAddress multiplex_before = vector(0x2F);
    install_pas(5);
    if (!c.resident_driver) pc().cpu().set_vector(0x2F, multiplex_before);
    Regs r{};
    r.x.ax = 0xBC00;
    r.x.bx = 0x3F3F;
    int86(0x2F, &r, &r);
    ASSERT_EQ((r.x.bx ^ r.x.cx ^ r.x.dx) == 0x4D56, c.resident_driver);
    config_.irq = c.irq;

    // Every IRQ vector but the clock's as it was.
    std::vector<FarAddress> before;
    for (int v = 0; v < 256; ++v) before.push_back(vector(uint8_t(v)));
    const uint8_t masks[2] = {pc().pic().imr(0), pc().pic().imr(1)};
    ASSERT_EQ(start(steady_module(0)), 0);
    int changed_vectors = 0;
    for (int v = 0; v < 256; ++v)
      if (v != 0x70 && v != 0x72 && !(vector(uint8_t(v)) == before[size_t(v)])) ++changed_vectors;
    EXPECT_EQ(changed_vectors, 0);
    EXPECT_EQ(vector(0x72) == before[0x72], !c.card_interrupt);
    EXPECT_EQ(pc().pic().imr(0), masks[0]) << "IRQ 0 to 7 untouched";
    const uint8_t slave_bits_changed = uint8_t(pc().pic().imr(1) ^ masks[1]);
    // IRQ 8 for the clock; IRQ 10 only for a card interrupt.
    EXPECT_EQ(slave_bits_changed & ~0x01 & 0xFF, c.card_interrupt ? (masks[1] & 0x04) : 0);

    // The music plays on well past the card's first sample buffer counts,
    // acknowledged or not.
    run_for(3 * kSecond);
    EXPECT_TRUE(pas_->playing());
    sink_.data.clear();
    run_for(200 * kMillisecond);
    auto frames = sink_.frames();
    ASSERT_GE(frames.size(), 1000u);
    EXPECT_EQ(frames.back(), std::make_pair(8192, 4096));
    sound_stop(card_type_);
    EXPECT_EQ(vector(0x72), before[0x72]);
    EXPECT_EQ(pc().pic().imr(0), masks[0]);
    next_machine();
  }
}

}  // namespace
