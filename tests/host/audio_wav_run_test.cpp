// A module played by the Sound Blaster driver on the virtual clock into a
// WAV file: the same run writes the same bytes every time, at the DAC's own
// rate and format.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "host/audio_wav.h"
#include "host/sound_card.h"
#include "machine/machine.h"
#include "platform/dos_lib.h"
#include "sound/setup/driver.h"
#include "tests/support/mod_builder.h"

namespace {

std::string tune() { return square_tune(8); }

// Two seconds of the tune on the plain Sound Blaster, into PATH.
void render(const std::string& path, machine::AudioFormat& format) {
  PlayerMachine pc;
  pc.write_file("TUNE.MOD", tune());
  install_sound_card(pc.pc(), default_sound_setting(SoundCardKind::sb));
  std::string error;
  auto wav = host::WavSink::create(path, error);
  ASSERT_TRUE(wav) << error;
  pc.pc().set_audio_sink(wav.get());
  uint16_t loaded = 1, played = 1;
  pc.pc().run([&] {
    SoundConfig config{0x220, 1, 7, 22222, 0, 1, 0, 0, 0, 255, 255, 255};
    sound_init(CARD_SB, kDriverSignature, &config);
    loaded = sound_load_module(CARD_SB, "TUNE.MOD");
    if (loaded == 0) played = sound_play(CARD_SB);
    if (played == 0) {
      delay_ms(2000);
      sound_stop(CARD_SB);
    }
    sound_release(CARD_SB);
    return 0;
  });
  pc.pc().set_audio_sink(nullptr);
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(played, 0);
  EXPECT_EQ(wav->finish(), "");
  format = wav->file_format();
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WavRun, SameRunSameBytes) {
  if (!driver_entries[CARD_SB]) GTEST_SKIP() << "no Sound Blaster driver in this build";
  std::string a = "/tmp/qv_wav_run_a_" + std::to_string(getpid()) + ".wav";
  std::string b = "/tmp/qv_wav_run_b_" + std::to_string(getpid()) + ".wav";
  machine::AudioFormat fa, fb;
  render(a, fa);
  render(b, fb);
  std::string first = contents(a), second = contents(b);
  std::remove(a.c_str());
  std::remove(b.c_str());
  EXPECT_EQ(fa, (machine::AudioFormat{22222, 1, 8}));
  // Two seconds at 22,222 Hz, give or take the driver's start.
  ASSERT_GT(first.size(), 44u + 40000u);
  EXPECT_LT(first.size(), 44u + 50000u);
  EXPECT_TRUE(first == second) << "the two runs' files differ";
  EXPECT_NE(first.find_first_not_of('\x80', 44), std::string::npos) << "nothing but silence";
}

}  // namespace
