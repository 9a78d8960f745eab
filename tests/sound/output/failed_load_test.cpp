// Every card's driver after a module load that failed: play refuses rather
// than play what the loader had half read, nothing is installed or heard,
// and release gives back all the memory the load took.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/sound_card.h"
#include "machine/audio_sink.h"
#include "machine/ems.h"
#include "machine/machine.h"
#include "sound/output/tick_clock.h"
#include "sound/setup/driver.h"
#include "tests/support/mod_builder.h"
#include "tests/support/temp_machine.h"

namespace {

using machine::kMillisecond;

struct CountingSink : machine::AudioSink {
  void write(const machine::AudioFormat&, const uint8_t*, int frame_count) override { frames += frame_count; }
  long frames = 0;
};

// A looping note on every channel of two patterns.
std::string two_patterns() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 500, .volume = 64, .loop_start_words = 0, .loop_length_words = 500});
  mod.orders({0, 1});
  for (int k = 0; k < 4; ++k) {
    mod.cell(0, 0, k, {.period = 428, .sample = 1});
    mod.cell(1, 0, k, {.period = 214, .sample = 1});
  }
  return mod.bytes();
}

TEST(FailedLoad, PlayRefusesWhatWasHalfRead) {
  struct File {
    const char* what;
    std::string bytes;
  } files[] = {
      {"not a module", std::string(2000, 'x')},
      // The header read, the song's channels known, the second pattern cut short.
      {"a module that ends in its patterns", two_patterns().substr(0, 1084 + 1024 + 500)},
  };
  struct Card {
    SoundCardKind kind;
    int16_t card;
    SoundConfig config;
  } cards[] = {
      {SoundCardKind::sb, CARD_SB, {0x220, 1, 7, 22222, 0, 0, 0, 0, 0, 255, 255, 255}},
      {SoundCardKind::sb16, CARD_SB16, {0x220, 5, 5, 44100, 0, 0, 0, 0, 0, 255, 255, 255}},
      {SoundCardKind::pas, CARD_PAS, {0x388, 5, 10, 22222, 0, 0, 0, 0, 0, 255, 255, 255}},
      {SoundCardKind::gus, CARD_GUS, {0x240, 1, 11, 44100, 0, 0, 0, 0, 0, 255, 255, 255}},
  };
  for (const Card& card : cards) {
    for (const File& file : files) {
      SCOPED_TRACE(std::to_string(card.card) + ", " + file.what);
      PlayerMachine pm;
      CountingSink sink;
      pm.pc().set_audio_sink(&sink);
      install_sound_card(pm.pc(), default_sound_setting(card.kind));
      pm.write_file("music.dat", file.bytes);
      const uint16_t dos_free = largest_free_block();
      const int ems_free = pm.pc().ems().free_pages();
      const machine::FarAddress rtc_before = pm.pc().cpu().vector(0x70);

      ASSERT_EQ(sound_init(card.card, kDriverSignature, &card.config), 0);
      EXPECT_EQ(sound_load_module(card.card, "music.dat"), 1);
      EXPECT_EQ(sound_play(card.card), 1);
      EXPECT_EQ(hooks_installed, 0);
      EXPECT_EQ(pm.pc().cpu().vector(0x70), rtc_before);
      pm.pc().run_until(pm.pc().clock().now() + 200 * kMillisecond);
      EXPECT_EQ(sink.frames, 0);

      sound_release(card.card);
      EXPECT_EQ(largest_free_block(), dos_free);
      EXPECT_EQ(pm.pc().ems().free_pages(), ems_free);
      pm.pc().set_audio_sink(nullptr);
    }
  }
}

}  // namespace
