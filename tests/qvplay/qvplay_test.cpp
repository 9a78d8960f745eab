// The qvplay program on a virtual PC with a Sound Blaster: it tells a song
// that ends from one that loops (through the driver, also for a song of one
// position), and refuses a file that is not a module.
#include "qvplay/qvplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/sound_card.h"
#include "machine/audio_sink.h"
#include "machine/ems.h"
#include "machine/machine.h"
#include "platform/runtime.h"
#include "sound/setup/driver.h"
#include "tests/support/magazine_run.h"
#include "tests/support/mod_builder.h"

namespace {

machine::Machine* running_pc = nullptr;
double machine_seconds() { return double(running_pc->clock().now()) / double(machine::kSecond); }

// Positions of one row each (a pattern break on row 0), six ticks a row:
// 0.12 s a position at 125 BPM, less the three ticks play primes with.
std::string short_song(int positions, uint8_t restart) {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 200, .volume = 64, .loop_start_words = 0, .loop_length_words = 200});
  mod.orders(std::vector<uint8_t>(size_t(positions), 0));
  mod.restart(restart);
  mod.cell(0, 0, 0, {.period = 428, .sample = 1, .command = 0xD, .parameter = 0x00});
  return mod.bytes();
}

// Two positions of one row; the second jumps to itself (B01).
std::string self_jump_song() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 200, .volume = 64, .loop_start_words = 0, .loop_length_words = 200});
  mod.orders({0, 1});
  mod.restart(127);
  mod.cell(0, 0, 0, {.period = 428, .sample = 1, .command = 0xD, .parameter = 0x00});
  mod.cell(1, 0, 0, {.period = 428, .sample = 1, .command = 0xB, .parameter = 0x01});
  return mod.bytes();
}

TEST(Qvplay, EndLoopOrRefusal) {
  struct Case {
    const char* what;
    std::string file;
    int status;
    PlayOutcome outcome;
    double seconds_low, seconds_high;
  } cases[] = {
      {"two positions, no restart: the end", short_song(2, 127), 0, OUTCOME_END, 0.16, 0.20},
      {"two positions, restart 0: the first loop", short_song(2, 0), 0, OUTCOME_LOOP, 0.16, 0.20},
      // The position never changes; only the driver can say the song ended.
      {"one position, no restart: the end", short_song(1, 127), 0, OUTCOME_END, 0.04, 0.08},
      // Loops onto the position playing: the position number never changes.
      {"one position, restart 0: the first loop", short_song(1, 0), 0, OUTCOME_LOOP, 0.04, 0.08},
      {"three positions, restart at the last: the first loop", short_song(3, 2), 0, OUTCOME_LOOP, 0.28, 0.32},
      {"a jump from a position to itself: the first loop", self_jump_song(), 0, OUTCOME_LOOP, 0.16, 0.20},
      {"not a module", std::string(2000, 'x'), 1, OUTCOME_REFUSED, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerMachine pm;
    running_pc = &pm.pc();
    install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::sb));
    pm.write_file("SONG.MOD", c.file);
    qvplay_request = QvplayRequest{CARD_SB, SoundConfig{0x220, 1, 5, 22222, 0, 0, 0, 0, 0, 255, 255, 255}, "SONG.MOD",
                                   "song", machine_seconds};
    int status = pm.pc().run(qvplay_main);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(qvplay_result.outcome, c.outcome);
    EXPECT_GE(qvplay_result.song_seconds, c.seconds_low);
    EXPECT_LE(qvplay_result.song_seconds, c.seconds_high);
    running_pc = nullptr;
  }
}

// Two positions: the first at 200 BPM, speed 3, for 16 rows; the second
// slows to 60 BPM (the clock keeps 76) at speed 31 for 32 rows, some 33 s,
// long enough for a clock off by a part in 5,000 to show; then the song ends.
std::string tempo_song() {
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 200, .volume = 64, .loop_start_words = 0, .loop_length_words = 200});
  mod.orders({0, 1});
  mod.restart(127);
  mod.cell(0, 0, 0, {.period = 428, .sample = 1, .command = 0xF, .parameter = 200});
  mod.cell(0, 0, 1, {.command = 0xF, .parameter = 3});
  mod.cell(0, 15, 0, {.command = 0xD, .parameter = 0x00});
  mod.cell(1, 0, 0, {.period = 214, .sample = 1, .command = 0xF, .parameter = 60});
  mod.cell(1, 0, 1, {.command = 0xF, .parameter = 31});
  mod.cell(1, 31, 0, {.command = 0xD, .parameter = 0x00});
  return mod.bytes();
}

// Where nothing listens the song is played without its card: the same
// outcome, at the time of the same tick, on either clock. The two differ by
// less than one of the clock's interrupts (where in its period play ends,
// and the played run sees the tick only once its mix is over); ticks are
// at least 12 ms apart.
TEST(Qvplay, UnheardSongEndsOnTheTickThePlayedOneDoes) {
  struct Song {
    const char* what;
    std::string file;
  } songs[] = {
      {"an end", short_song(2, 127)},
      {"a loop onto the position playing", short_song(1, 0)},
      {"a restart at the last position", short_song(3, 2)},
      {"a jump to itself", self_jump_song()},
      {"tempo and speed changes, one tempo below the clock's range", tempo_song()},
  };
  for (const Song& song : songs) {
    for (uint8_t system_timer : {0, 1}) {
      SCOPED_TRACE(std::string(song.what) + (system_timer ? ", system timer" : ", real-time clock"));
      QvplayResult results[2];
      for (int unheard = 0; unheard < 2; ++unheard) {
        PlayerMachine pm;
        running_pc = &pm.pc();
        install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::sb));
        pm.write_file("SONG.MOD", song.file);
        qvplay_request =
            QvplayRequest{CARD_SB, SoundConfig{0x220, 1, 5, 22222, 0, system_timer, 0, 0, 0, 255, 255, 255}, "SONG.MOD",
                          "song", machine_seconds};
        qvplay_request.unheard = unheard == 1;
        EXPECT_EQ(pm.pc().run(qvplay_main), 0);
        results[unheard] = qvplay_result;
        running_pc = nullptr;
      }
      EXPECT_EQ(results[1].outcome, results[0].outcome);
      EXPECT_GT(results[1].song_seconds, 0.0);
      EXPECT_NEAR(results[1].song_seconds, results[0].song_seconds, 0.002);
    }
  }
}

// The signatures only the UltraSound driver reads: a mixing card's refusal
// names the card that plays them; a signature nobody reads is refused plainly.
TEST(Qvplay, UltraSoundOnlySignaturesOnAMixingCard) {
  struct Case {
    const char* signature;
    int channels;
    PlayOutcome outcome;
  } cases[] = {
      {"6CHN", 6, OUTCOME_ULTRASOUND_ONLY},
      {"OCTA", 8, OUTCOME_ULTRASOUND_ONLY},
      {"7CHN", 8, OUTCOME_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    ModBuilder mod(c.channels);
    mod.signature(c.signature);
    mod.sample(1, {.length_words = 200, .volume = 64});
    mod.orders({0});
    mod.cell(0, 0, 0, {.period = 428, .sample = 1});
    PlayerMachine pm;
    running_pc = &pm.pc();
    install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::sb));
    pm.write_file("SONG.MOD", mod.bytes());
    qvplay_request = QvplayRequest{CARD_SB, SoundConfig{0x220, 1, 5, 22222, 0, 0, 0, 0, 0, 255, 255, 255}, "SONG.MOD",
                                   "song", machine_seconds};
    EXPECT_EQ(pm.pc().run(qvplay_main), 1);
    EXPECT_EQ(qvplay_result.outcome, c.outcome);
    if (c.outcome == OUTCOME_ULTRASOUND_ONLY) {
      EXPECT_STREQ(qvplay_result.signature, c.signature);
    }
    running_pc = nullptr;
  }
}

// The UltraSound plays every channel count, the 6CHN and OCTA signatures
// too, and tells the end of the song as the mixing cards do.
TEST(Qvplay, UltraSoundPlaysFourSixAndEightChannels) {
  struct Case {
    const char* signature;
    int channels;
  } cases[] = {{"M.K.", 4}, {"6CHN", 6}, {"OCTA", 8}, {"8CHN", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    ModBuilder mod(c.channels);
    mod.signature(c.signature);
    mod.sample(1, {.length_words = 200, .volume = 64, .loop_start_words = 0, .loop_length_words = 200});
    mod.orders({0, 0});
    mod.restart(127);
    for (int k = 0; k < c.channels; ++k) mod.cell(0, 0, k, {.period = uint16_t(428 - 20 * k), .sample = 1});
    mod.cell(0, 0, c.channels - 1, {.period = 214, .sample = 1, .command = 0xD, .parameter = 0x00});
    PlayerMachine pm;
    running_pc = &pm.pc();
    install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::gus));
    pm.write_file("SONG.MOD", mod.bytes());
    qvplay_request = QvplayRequest{CARD_GUS, SoundConfig{0x240, 1, 11, 44100, 0, 1, 0, 0, 0, 255, 255, 255}, "SONG.MOD",
                                   "song", machine_seconds};
    EXPECT_EQ(pm.pc().run(qvplay_main), 0);
    EXPECT_EQ(qvplay_result.outcome, OUTCOME_END);
    // Two positions of one row, six ticks each, from the first tick on.
    EXPECT_NEAR(qvplay_result.song_seconds, 0.26, 0.03);
    running_pc = nullptr;
  }
}

// The UltraSound's sequencer counts the positions it starts too: a song of
// one position that restarts at it loops there.
TEST(Qvplay, UltraSoundTellsALoopOntoThePositionPlaying) {
  for (uint8_t restart : {uint8_t(0), uint8_t(127)}) {
    SCOPED_TRACE(int(restart));
    PlayerMachine pm;
    running_pc = &pm.pc();
    install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::gus));
    pm.write_file("SONG.MOD", short_song(1, restart));
    qvplay_request = QvplayRequest{CARD_GUS, SoundConfig{0x240, 1, 11, 44100, 0, 1, 0, 0, 0, 255, 255, 255}, "SONG.MOD",
                                   "song", machine_seconds};
    EXPECT_EQ(pm.pc().run(qvplay_main), 0);
    EXPECT_EQ(qvplay_result.outcome, restart == 0 ? OUTCOME_LOOP : OUTCOME_END);
    EXPECT_NEAR(qvplay_result.song_seconds, 0.13, 0.03);
    running_pc = nullptr;
  }
}

struct ByteSink : machine::AudioSink {
  void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
    data.insert(data.end(), bytes, bytes + frame_count * f.channels * (f.bits / 8));
  }
  std::vector<uint8_t> data;
};

// How often the UltraSound hands its frames over (soon, as the speakers
// need them, or in large pieces, as a file takes them) changes nothing in
// them: the card's own output clock wakes no program that waits for a key.
TEST(Qvplay, UltraSoundOutputIsTheSameHoweverTheSinkTakesIt) {
  struct CountingSink : ByteSink {
    explicit CountingSink(bool wants_soon) : soon(wants_soon) {}
    void write(const machine::AudioFormat& f, const uint8_t* bytes, int frame_count) override {
      ByteSink::write(f, bytes, frame_count);
      ++writes;
    }
    bool wants_frames_soon() const override { return soon; }
    bool soon;
    int writes = 0;
  };
  // A note on every row of every channel, with slides: the stages write
  // to the card on every tick.
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 300, .volume = 64, .loop_start_words = 0, .loop_length_words = 300});
  mod.sample(2, {.length_words = 500, .volume = 50});
  mod.orders({0, 0, 0});
  mod.restart(127);
  for (int row = 0; row < 64; ++row)
    for (int k = 0; k < 4; ++k)
      mod.cell(0, row, k,
               {.period = uint16_t(200 + 13 * ((row * 7 + k * 5) % 23)),
                .sample = uint8_t(1 + (row + k) % 2),
                .command = uint8_t(row % 3 == 0 ? 0xA : 0x1),
                .parameter = uint8_t(row % 3 == 0 ? 0x04 : 0x02)});
  std::vector<uint8_t> outputs[2];
  int writes[2] = {};
  for (bool soon : {true, false}) {
    SCOPED_TRACE(soon ? "a sink that wants its frames soon" : "a sink that takes large pieces");
    PlayerMachine pm;
    running_pc = &pm.pc();
    CountingSink sink(soon);
    pm.pc().set_audio_sink(&sink);
    install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::gus));
    pm.write_file("SONG.MOD", mod.bytes());
    qvplay_request = QvplayRequest{CARD_GUS, SoundConfig{0x240, 1, 11, 44100, 0, 1, 0, 0, 0, 255, 255, 255}, "SONG.MOD",
                                   "song", machine_seconds};
    EXPECT_EQ(pm.pc().run(qvplay_main), 0);
    EXPECT_EQ(qvplay_result.outcome, OUTCOME_END);
    pm.pc().set_audio_sink(nullptr);
    outputs[soon] = sink.data;
    writes[soon] = sink.writes;
    running_pc = nullptr;
  }
  ASSERT_GT(outputs[1].size(), 400000u);
  EXPECT_TRUE(outputs[0] == outputs[1]) << "the output depends on how the sink takes it";
  EXPECT_LT(writes[0] * 10, writes[1]) << "a file's sink gets its frames in large pieces";
}

// Effects loaded before play and started at their times over a silent song
// on a mono Sound Blaster; an effect the driver refuses stops the run.
TEST(Qvplay, EffectsOverTheSong) {
  // Eight positions of silence, about a second.
  ModBuilder mod(4);
  mod.orders(std::vector<uint8_t>(8, 0));
  mod.restart(127);
  mod.cell(0, 0, 0, {.command = 0xD, .parameter = 0x00});
  const QvplayEffect effects[] = {
      {"HIGH.RAW", 0, 22222, 0x00, 0.0},  // stored 20: 94h
      {"LOW.RAW", 0, 11111, 0x00, 0.5},   // stored -20: 6Ch, each byte twice
      {"NONE.RAW", 0, 22222, 0x00, 0.0},
  };
  struct Case {
    const char* what;
    int effect_count;
    int status;
    PlayOutcome outcome;
    int failed_effect;
  } cases[] = {
      {"two effects", 2, 0, OUTCOME_END, -1},
      {"a missing effect file", 3, 1, OUTCOME_EFFECT_REFUSED, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlayerMachine pm;
    running_pc = &pm.pc();
    ByteSink sink;
    pm.pc().set_audio_sink(&sink);
    install_sound_card(pm.pc(), default_sound_setting(SoundCardKind::sb));
    pm.write_file("SONG.MOD", mod.bytes());
    pm.write_file("HIGH.RAW", std::string(2000, char(40)));
    pm.write_file("LOW.RAW", std::string(2000, char(-40)));
    int free_pages = pm.pc().ems().free_pages();
    qvplay_request = QvplayRequest{CARD_SB,         SoundConfig{0x220, 1, 5, 22222, 0, 0, 0, 0, 0, 255, 255, 255},
                                   "SONG.MOD",      "song",
                                   machine_seconds, c.effect_count,
                                   effects};
    EXPECT_EQ(pm.pc().run(qvplay_main), c.status);
    EXPECT_EQ(qvplay_result.outcome, c.outcome);
    EXPECT_EQ(qvplay_result.failed_effect, c.failed_effect);
    EXPECT_EQ(pm.pc().ems().free_pages(), free_pages) << "the effect store is given back";
    if (c.status == 0) {
      auto first = [&](uint8_t value) {
        return std::find(sink.data.begin(), sink.data.end(), value) - sink.data.begin();
      };
      EXPECT_EQ(std::count(sink.data.begin(), sink.data.end(), 0x94), 2000);
      EXPECT_EQ(std::count(sink.data.begin(), sink.data.end(), 0x6C), 4000);
      double apart = double(first(0x6C) - first(0x94)) / 22222;
      EXPECT_NEAR(apart, 0.5, 0.03);
    }
    pm.pc().set_audio_sink(nullptr);
    running_pc = nullptr;
  }
}

// DOS hands out an extended key (arrows, F1, PgDn, Alt with a letter) as
// two bytes. Typed while the song plays, it must be taken whole, with Esc
// still ending the play at once, whether Esc comes later or right behind it.
TEST(Qvplay, EscStillEndsThePlayAfterAnExtendedKey) {
  // Sixteen positions of a whole pattern at speed 6: about two minutes.
  ModBuilder mod(4);
  mod.sample(1, {.length_words = 200, .volume = 64, .loop_start_words = 0, .loop_length_words = 200});
  mod.orders(std::vector<uint8_t>(16, 0));
  mod.restart(127);
  mod.cell(0, 0, 0, {.period = 428, .sample = 1});
  struct Case {
    const char* what;
    const char* script;
    double esc_at;  // when Esc is typed, in seconds of the script
  } cases[] = {
      {"Esc alone", "wait 600ms\nkey Esc\n", 0.6},
      {"Down", "wait 300ms\nkey Down\nwait 300ms\nkey Esc\n", 0.6},
      {"F1", "wait 300ms\nkey F1\nwait 300ms\nkey Esc\n", 0.6},
      {"PgDn and Up", "wait 300ms\nkey PgDn Up\nwait 300ms\nkey Esc\n", 0.6},
      {"Alt+Q", "wait 300ms\nkey Alt+Q\nwait 300ms\nkey Esc\n", 0.6},
      {"F1 with Esc right behind", "wait 300ms\nkey F1 Esc\n", 0.3},
  };
  // Where in the script the song started: from the run with Esc alone.
  double play_started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempMachine dir;
    dir.write_file("SONG.MOD", mod.bytes());
    qvplay_request =
        QvplayRequest{CARD_SB, SoundConfig{0x220, 1, 7, 22222, 0, 0, 0, 0, 0, 255, 255, 255}, "SONG.MOD", "song",
                      [] { return double(platform::current_machine().clock().now()) / double(machine::kSecond); }};
    // Esc not taken: the script runs out while the song plays on.
    MagazineRun run = run_magazine({.key_script = std::string(c.script) + "wait 5s\n",
                                    .directory = dir.dir(),
                                    .program = qvplay_main,
                                    .sound_card = default_sound_setting(SoundCardKind::sb)});
    EXPECT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(qvplay_result.outcome, OUTCOME_ESC);
    if (&c == &cases[0]) play_started = c.esc_at - qvplay_result.song_seconds;
    // At once: within a key's typing gap.
    EXPECT_NEAR(qvplay_result.song_seconds, c.esc_at - play_started, 0.04);
  }
}

}  // namespace
