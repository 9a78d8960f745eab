// The UltraSound driver through its function table on a virtual PC with the
// card: what the GF1 puts out for a small module, and a six-channel module
// on six voices.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/audio_sink.h"
#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "sound/output/tick_clock.h"
#include "sound/setup/driver.h"
#include "tests/support/golden.h"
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
  machine::AudioFormat format;
  std::vector<uint8_t> data;
};

SoundConfig gus_config(uint16_t port, uint8_t dma) {
  return SoundConfig{port, dma, 11, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
}

class GusDriverTest : public ::testing::Test {
 protected:
  ~GusDriverTest() override {
    if (hooks_installed) sound_stop(CARD_GUS);
    sound_release(CARD_GUS);
    pc().set_audio_sink(nullptr);
  }

  machine::Machine& pc() { return pm_.pc(); }
  void run_for(Nanos span) { pc().run_until(pc().clock().now() + span); }

  std::shared_ptr<machine::UltraSound> install_card(bool max = false, int dma = 1) {
    machine::UltraSound::Settings s;
    s.max = max;
    s.port = 0x240;
    s.dma = dma;
    auto card = std::make_shared<machine::UltraSound>(pc(), s);
    pc().add_device(card);
    pc().set_audio_sink(&sink_);
    return card;
  }

  // init, load_module and play; play's failure flag.
  uint16_t start(const ModBuilder& mod, const SoundConfig& config) {
    pm_.write_file("music.dat", mod.bytes());
    EXPECT_EQ(sound_init(CARD_GUS, kDriverSignature, &config), 0);
    EXPECT_EQ(sound_load_module(CARD_GUS, "music.dat"), 0);
    return sound_play(CARD_GUS);
  }

  PlayerMachine pm_;
  RecordingSink sink_;
};

// A note on a looping sample that is turned down on row 2 and panned right
// on row 4, beside a one-shot note restarted with another sample on row 6.
ModBuilder small_module() {
  ModBuilder mod(4);
  std::string wave;
  for (int i = 0; i < 64; ++i) wave += char(i < 32 ? 0x50 : 0xB0);
  mod.sample(1, {.length_words = 32, .volume = 64, .loop_start_words = 0, .loop_length_words = 32, .data = wave});
  mod.sample(2, {.length_words = 400, .volume = 48});
  mod.sample(3, {.length_words = 200, .volume = 40, .loop_start_words = 100, .loop_length_words = 100});
  mod.orders({0});
  mod.cell(0, 0, 0, {.period = 428, .sample = 1, .command = 0xF, .parameter = 0x03});
  mod.cell(0, 0, 1, {.period = 214, .sample = 2});
  mod.cell(0, 2, 0, {.command = 0xC, .parameter = 0x10});
  mod.cell(0, 4, 0, {.command = 0xE, .parameter = 0x8F});
  mod.cell(0, 6, 1, {.period = 320, .sample = 3});
  return mod;
}

TEST_F(GusDriverTest, GoldenOutputOfASmallModule) {
  install_card();
  ASSERT_EQ(start(small_module(), gus_config(0x240, 1)), 0);
  run_for(400 * kMillisecond);
  sound_stop(CARD_GUS);
  machine::AudioFormat expected{24696, 2, 16};
  EXPECT_EQ(sink_.format, expected);
  golden::expect_golden("gus_small_module.bin", std::string(sink_.data.begin(), sink_.data.end()));
}

// Six channels, each struck on row 0 with a looping sample: six voices run
// and sound, the seventh and eighth stay stopped and silent.
TEST_F(GusDriverTest, SixChannelModuleOnSixVoices) {
  auto card = install_card();
  ModBuilder mod(6);
  mod.signature("6CHN");
  mod.sample(1, {.length_words = 300, .volume = 64, .loop_start_words = 0, .loop_length_words = 300});
  mod.orders({0});
  const uint16_t periods[6] = {856, 762, 678, 640, 570, 508};
  for (int c = 0; c < 6; ++c) mod.cell(0, 0, c, {.period = periods[c], .sample = 1});
  ASSERT_EQ(start(mod, gus_config(0x240, 1)), 0);
  run_for(200 * kMillisecond);
  card->flush_audio();
  for (int v = 0; v < 8; ++v) {
    SCOPED_TRACE(v);
    const machine::UltraSound::Voice& voice = card->voice(v);
    if (v < 6) {
      EXPECT_EQ(voice.control & 0x03, 0) << "voice stopped";
      EXPECT_EQ(voice.control & 0x08, 0x08) << "not looping";
      EXPECT_GT(voice.volume, 0xE000);
      EXPECT_NE(voice.frequency, 0);
    } else {
      EXPECT_EQ(voice.control & 0x01, 0x01);
      EXPECT_EQ(voice.volume, 0x1000);
    }
  }
}

}  // namespace
