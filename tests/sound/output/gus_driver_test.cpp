// The UltraSound driver through its function table on a virtual PC, against
// the logging GF1: when the stages come after a tick, the tempo without a
// limit, and timer interrupts that come inside a stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sound/output/gus_backend.h"
#include "sound/output/tick_clock.h"
#include "sound/player/gus_voice.h"
#include "sound/setup/driver.h"
#include "tests/sound/output/gf1_log.h"
#include "tests/support/mod_builder.h"

namespace {

using machine::kMillisecond;
using machine::kSecond;
using machine::Nanos;

SoundConfig gus_config(uint16_t port, uint8_t dma, uint8_t system_timer = 0) {
  return SoundConfig{port, dma, 11, 44100, 0, system_timer, 0, 0, 0, 255, 255, 255};
}

// Every row of channel 0 strikes a note; F01 and the tempo on row 0.
ModBuilder every_tick(uint8_t bpm) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 100, .volume = 64});
  mod.orders({0});
  for (int row = 0; row < 64; ++row) mod.cell(0, row, 0, {.period = 428, .sample = 1});
  mod.cell(0, 0, 1, {.command = 0xF, .parameter = 0x01});
  mod.cell(0, 0, 2, {.command = 0xF, .parameter = bpm});
  return mod;
}

// On the logging GF1: stage A three timer interrupts after each tick and
// stage B three after that; one row a tick at speed 1 makes every tick
// start a note, so each stage writes on every tick.
class GusClockTest : public ::testing::Test {
 protected:
  ~GusClockTest() override {
    if (hooks_installed) sound_stop(CARD_GUS);
    sound_release(CARD_GUS);
  }
  machine::Machine& pc() { return pm_.pc(); }
  void run_for(Nanos span) { pc().run_until(pc().clock().now() + span); }

  void start(const ModBuilder& mod, uint8_t system_timer = 0) {
    pm_.write_file("music.dat", mod.bytes());
    SoundConfig config = gus_config(0x240, 0, system_timer);
    ASSERT_EQ(sound_init(CARD_GUS, kDriverSignature, &config), 0);
    ASSERT_EQ(sound_load_module(CARD_GUS, "music.dat"), 0);
    ASSERT_EQ(sound_play(CARD_GUS), 0);
  }

  PlayerMachine pm_;
};

TEST_F(GusClockTest, StagesComeOnTheThirdAndSixthInterrupt) {
  Gf1Log gf1(pc(), 0x240);
  std::vector<Nanos> fades, starts;
  gf1.on_line = [&](const std::string& line) {
    if (line == "v0 0D=40") fades.push_back(pc().clock().now());
    if (line == "v0 00=00") starts.push_back(pc().clock().now());
  };
  start(every_tick(125));
  run_for(kSecond);
  ASSERT_GT(fades.size(), 40u);
  ASSERT_GT(starts.size(), 40u);
  const Nanos interrupt = kSecond / 1024;
  for (size_t i = 2; i + 1 < fades.size() && i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    Nanos a_to_b = starts[i] - fades[i];
    EXPECT_GT(a_to_b, 2 * interrupt);
    EXPECT_LT(a_to_b, 4 * interrupt);
    // 50 ticks a second at 125 BPM.
    EXPECT_NEAR(double(fades[i + 1] - fades[i]), double(kSecond / 50), double(interrupt));
  }
}

TEST_F(GusClockTest, TempoHasNoLimit) {
  struct Case {
    uint8_t bpm;
    uint8_t system_timer;
    double ticks_per_second;
  } cases[] = {
      {255, 0, 102},  // a mixing driver's clock would stop at 80
      {33, 0, 13},    // and here at 30
      {125, 1, 50 * 1024.2 / 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.bpm));
    Gf1Log gf1(pc(), 0x240);
    int frequencies = 0;
    gf1.on_line = [&](const std::string& line) { frequencies += line.rfind("v0 01=", 0) == 0; };
    const uint8_t range_before[2] = {tempo_min, tempo_max};
    start(every_tick(c.bpm), c.system_timer);
    run_for(kSecond);
    frequencies = 0;
    run_for(4 * kSecond);
    EXPECT_NEAR(frequencies / 4.0, c.ticks_per_second, 0.5);
    sound_stop(CARD_GUS);
    // The clock's tempo range goes back with the rest of what play put in.
    EXPECT_EQ(tempo_min, range_before[0]);
    EXPECT_EQ(tempo_max, range_before[1]);
    sound_release(CARD_GUS);
  }
}

// A GF1 slow enough that a stage outlasts the timer's period, or even the
// tick's: the interrupts that come meanwhile neither run a stage of their
// own in the middle of it nor lose a tick.
TEST_F(GusClockTest, InterruptsInsideAStage) {
  struct Case {
    const char* what;
    Nanos delay_read_ns;
  } cases[] = {
      // Stage B's three delays of six reads take about 4 ms.
      {"interrupts inside stage B", 200 * machine::kMicrosecond},
      // About 18 ms: the next tick falls due inside it.
      {"a tick inside stage B", machine::kMillisecond},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Gf1Log gf1(pc(), 0x240);
    start(every_tick(125));
    run_for(100 * kMillisecond);
    gf1.delay_read_ns = c.delay_read_ns;
    gf1.clear();
    // Rows read, one a tick, counted from the row counter's moves.
    int rows = 0;
    int last_row = gus_song.row_counter % 64;
    const Nanos from = pc().clock().now();
    while (pc().clock().now() < from + 2 * kSecond) {
      run_for(kMillisecond / 2);
      int row = gus_song.row_counter % 64;
      rows += (row - last_row + 64) % 64;
      last_row = row;
    }
    // Each stage B sets voice 0 up in one piece: a fade (stage A's ramp
    // down) never comes between its start and its frequency.
    bool in_b = false;
    for (const std::string& l : gf1.lines) {
      if (l == "v0 00=03") in_b = true;
      if (in_b && l == "v0 0D=40") ADD_FAILURE() << "stage A inside stage B";
      if (l.rfind("v0 01=", 0) == 0) in_b = false;
    }
    // No tick lost: 50 a second.
    double seconds = double(pc().clock().now() - from) / double(kSecond);
    EXPECT_NEAR(rows / seconds, 50, 1.5);
    gf1.delay_read_ns = 0;
    sound_stop(CARD_GUS);
    sound_release(CARD_GUS);
  }
}

// play pans every GF1 voice it makes active, 0 to 24: the module's eight
// channels in their pairs, the voices above them (the effects') near the
// edges, alternately; none of the seven voices above.
TEST(GusPlay, PansTheVoicesItSetsUp) {
  PlayerMachine pm;
  Gf1Log gf1(pm.pc(), 0x240);
  pm.write_file("music.dat", every_tick(125).bytes());
  SoundConfig config = gus_config(0x240, 0);
  ASSERT_EQ(sound_init(CARD_GUS, kDriverSignature, &config), 0);
  ASSERT_EQ(sound_load_module(CARD_GUS, "music.dat"), 0);
  gf1.clear();
  ASSERT_EQ(sound_play(CARD_GUS), 0);
  std::vector<std::string> pans;
  for (const std::string& l : gf1.writes())
    if (l.find(" 0C=") != std::string::npos) pans.push_back(l);
  std::vector<std::string> expected;
  const int channel_pans[8] = {3, 12, 12, 3, 3, 12, 12, 3};
  for (int v = 0; v < 25; ++v) {
    char line[16];
    std::snprintf(line, sizeof line, "v%d 0C=%02X", v, v < 8 ? channel_pans[v] : v % 2 == 0 ? 2 : 13);
    expected.push_back(line);
  }
  EXPECT_EQ(pans, expected);
  sound_stop(CARD_GUS);
  sound_release(CARD_GUS);
}

// Without a module there is nothing to play: play refuses, installs no
// clock and writes nothing to the card.
TEST(GusPlay, RefusedWithoutAModule) {
  struct Case {
    const char* what;
    const char* file;  // loaded first; null: nothing
    std::string bytes;
    bool release_after_play;
  } cases[] = {
      {"nothing loaded", nullptr, "", false},
      {"a file that is not there", "missing.dat", "", false},
      {"a file that is not a module", "text.dat", std::string(2000, 'x'), false},
      {"a module played and released", "music.dat", every_tick(125).bytes(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerMachine pm;
    Gf1Log gf1(pm.pc(), 0x240);
    SoundConfig config = gus_config(0x240, 0);
    ASSERT_EQ(sound_init(CARD_GUS, kDriverSignature, &config), 0);
    if (c.file) {
      if (!c.bytes.empty()) pm.write_file(c.file, c.bytes);
      EXPECT_EQ(sound_load_module(CARD_GUS, c.file), c.release_after_play ? 0 : 1);
    }
    if (c.release_after_play) {
      ASSERT_EQ(sound_play(CARD_GUS), 0);
      pm.pc().run_until(pm.pc().clock().now() + 100 * kMillisecond);
      sound_stop(CARD_GUS);
      sound_release(CARD_GUS);
    }
    const machine::FarAddress rtc_before = pm.pc().cpu().vector(0x70);
    gf1.clear();
    EXPECT_EQ(sound_play(CARD_GUS), 1);
    EXPECT_EQ(hooks_installed, 0);
    EXPECT_EQ(pm.pc().cpu().vector(0x70), rtc_before);
    EXPECT_EQ(gf1.lines, std::vector<std::string>{});
    sound_release(CARD_GUS);
  }
}

}  // namespace
