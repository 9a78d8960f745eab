// The UltraSound sequencer under the driver on a virtual PC with the card:
// the pause bit silences the voices while the song goes on.
#include <gtest/gtest.h>

#include <memory>

#include "machine/gus/ultrasound.h"
#include "machine/machine.h"
#include "sound/output/tick_clock.h"
#include "sound/player/gus_voice.h"
#include "sound/setup/driver.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::kMillisecond;
using machine::Nanos;

constexpr uint16_t kSilent = 0x1000;

TEST(GusPlayTest, PauseKeepsTheSongGoingSilently) {
  PlayerMachine pm;
  machine::Machine& pc = pm.pc();
  machine::UltraSound::Settings st;
  auto card = std::make_shared<machine::UltraSound>(pc, st);
  pc.add_device(card);

  // A looping note on row 0, then speed 1: a position lasts 64 ticks, 1.28 s.
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 1000, .volume = 64, .loop_start_words = 0, .loop_length_words = 1000})
      .orders({0, 1, 2, 3, 4, 5})
      .cell(0, 0, 0, {428, 1, 0xF, 0x01});
  pm.write_file("music.dat", mod.bytes());
  SoundConfig config{st.port, 0, 11, 44100, 0, 0, 0, 0, 0, 255, 255, 255};
  ASSERT_EQ(sound_init(CARD_GUS, kDriverSignature, &config), 0);
  ASSERT_EQ(sound_load_module(CARD_GUS, "music.dat"), 0);
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  auto run_for = [&](Nanos span) { pc.run_until(pc.clock().now() + span); };
  auto position = [] {
    uint8_t p = 0;
    sound_get_position(CARD_GUS, &p);
    return p;
  };

  run_for(500 * kMillisecond);
  EXPECT_EQ(position(), 1);
  EXPECT_GT(card->voice(0).volume, 0xE000);

  sound_set_mode(CARD_GUS, 2);
  run_for(100 * kMillisecond);
  EXPECT_LE(card->voice(0).volume, kSilent);
  run_for(2000 * kMillisecond);
  // Still silent, and two positions further on.
  EXPECT_LE(card->voice(0).volume, kSilent);
  const uint8_t resumed_at = position();
  EXPECT_EQ(resumed_at, 3);

  sound_set_mode(CARD_GUS, 0);
  run_for(100 * kMillisecond);
  EXPECT_GT(card->voice(0).volume, 0xE000);
  EXPECT_EQ(position(), resumed_at);

  sound_stop(CARD_GUS);
  sound_release(CARD_GUS);
}

}  // namespace
