// The qvplay command with --effect: malformed values refused with status 2
// before anything runs, effects from anywhere (names DOS would not take)
// heard in the WAV it renders, and an effect heard on every card at its
// length and on its side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/command_run.h"
#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

// qvplay on the virtual clock, headless, on the Sound Blaster unless the
// arguments name another card.
CommandRun run_qvplay(const std::string& arguments) {
  return run_command("QV_SOUND=sb QV_CLOCK=virtual QV_VIDEO=none " + arguments);
}

class QvplayCommand : public ::testing::Test {
 protected:
  QvplayCommand() {
    char pattern[] = "/tmp/qv_qvplay_XXXXXX";
    dir_ = mkdtemp(pattern);
    // Four positions of silence.
    ModBuilder mod(4);
    mod.orders({0, 0, 0, 0});
    mod.restart(127);
    mod.cell(0, 0, 0, {.command = 0xD, .parameter = 0x00});
    write("song.mod", mod.bytes());
  }
  ~QvplayCommand() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
  std::string qvplay() const { return built_program("qvplay"); }

  fs::path dir_;
};

TEST_F(QvplayCommand, MalformedEffectsAreRefused) {
  write("boom.raw", std::string(100, char(40)));
  std::string many;
  for (int i = 0; i < 65; ++i) many += " --effect " + path("boom.raw");
  struct Case {
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {"--effect " + path("boom.raw") + ",pan=16", 2, "pan must be"},
      {"--effect " + path("boom.raw") + ",rate=0", 2, "rate must be"},
      {"--effect " + path("boom.raw") + ",at=soon", 2, "at must be"},
      {"--effect " + path("boom.raw") + ",loud", 2, "unknown setting 'loud'"},
      {many, 2, "at most 64 effects"},
      {"--effect", 2, "--effect needs a value"},
      {"--effect " + path("missing.raw"), 1, "cannot read"},
  };
  for (const Case& c : cases) {
    CommandRun run =
        run_qvplay(qvplay() + " " + c.arguments + (c.arguments == "--effect" ? "" : " " + path("song.mod")));
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

// One effect from another directory under a long name, one unsigned beside
// the module: both reach the DAC.
TEST_F(QvplayCommand, EffectsAreHeardInTheWav) {
  write("sounds/a long name.raw", std::string(1000, char(40)));
  write("ub.raw", std::string(1000, char(0x80 - 40)));
  std::string wav = (dir_ / "out.wav").string();
  CommandRun run =
      run_qvplay("QV_AUDIO=wav:" + wav + " " + qvplay() + " --effect " + path("sounds/a long name.raw") +
                 ",rate=22222 --effect " + path("ub.raw") + ",unsigned,rate=22222,at=0.2 " + path("song.mod"));
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  // 8-bit mono: stored 20 and -20 above and below 80h.
  EXPECT_EQ(std::count(bytes.begin() + 44, bytes.end(), char(0x94)), 1000);
  EXPECT_EQ(std::count(bytes.begin() + 44, bytes.end(), char(0x6C)), 1000);
}

// The WAV's format and its data as signed samples, whatever the width.
struct Rendered {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  std::vector<int> samples;
};

Rendered read_wav(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Rendered r;
  if (bytes.size() < 44) return r;
  auto u16 = [&](size_t at) { return int(uint8_t(bytes[at])) | int(uint8_t(bytes[at + 1])) << 8; };
  r.channels = u16(22);
  r.rate = u16(24) | u16(26) << 16;
  r.bits = u16(34);
  for (size_t at = 44; at + (r.bits / 8) <= bytes.size(); at += r.bits / 8)
    r.samples.push_back(r.bits == 8 ? int(uint8_t(bytes[at])) - 0x80 : int(int16_t(u16(at))));
  return r;
}

// One effect of 4,000 bytes at 22,222 Hz over silence, on each card qvplay
// plays, to the left and to the right: a tone of two-byte periods, whose
// changes of sign span 0.18 s of the card's own frames (the step follows
// the rate the card really plays; the UltraSound's voice holds its last
// value while it fades, without a change of sign), and on a stereo card
// its side is the louder one.
TEST_F(QvplayCommand, AnEffectIsHeardOnEveryCard) {
  std::string tone;
  for (int i = 0; i < 2000; ++i) tone += std::string{char(40), char(-40)};
  write("tone.raw", tone);
  struct Card {
    const char* sound;
    int channels;
    int bits;
    int rate;  // frames a second the card really plays
  } cards[] = {
      {"sb", 1, 8, 22222}, {"sbpro", 2, 8, 22727}, {"sb16", 2, 16, 44100}, {"pas", 2, 16, 45892}, {"gus", 2, 16, 24696},
  };
  for (const Card& card : cards) {
    for (int pan : {0, 15}) {
      SCOPED_TRACE(std::string(card.sound) + " pan " + std::to_string(pan));
      std::string wav = (dir_ / "out.wav").string();
      fs::remove(wav);
      CommandRun run =
          run_qvplay("QV_SOUND=" + std::string(card.sound) + " QV_AUDIO=wav:" + wav + " " + qvplay() + " --effect " +
                     path("tone.raw") + ",rate=22222,pan=" + std::to_string(pan) + " " + path("song.mod"));
      ASSERT_EQ(run.status, 0) << run.output;
      Rendered r = read_wav(wav);
      ASSERT_EQ(r.channels, card.channels);
      ASSERT_EQ(r.bits, card.bits);
      EXPECT_NEAR(r.rate, card.rate, card.rate / 100);
      int heard = card.channels == 2 && pan >= 8 ? 1 : 0;
      // The first sound and the last change of sign on the effect's side;
      // each side's sum.
      long first = -1, last = -1;
      int sign = 0;
      long long side[2] = {0, 0};
      for (size_t i = 0; i < r.samples.size(); ++i) {
        int value = r.samples[i];
        side[i % r.channels] += std::abs(value);
        if (value == 0 || int(i % r.channels) != heard) continue;
        long frame = long(i) / r.channels;
        if (first < 0) first = frame;
        int now = value > 0 ? 1 : -1;
        if (sign != 0 && now != sign) last = frame;
        sign = now;
      }
      ASSERT_GE(last, 0) << "the effect is not heard";
      EXPECT_NEAR(double(last - first) / r.rate, 4000.0 / 22222, 0.004);
      if (card.channels == 2) {
        EXPECT_GT(side[heard], 2 * side[1 - heard]);
      }
    }
  }
}

}  // namespace
