// QV_AUDIO: the values it takes and what a run then writes into.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "host/audio_setting.h"

namespace {

using host::AudioChoice;

// Null and the empty string both count as unset: they choose sdl with named false, while a written
// "sdl" makes the same choice with named true. The AudioOutput tests below show what that flag
// decides when no device opens.
TEST(AudioSetting, Values) {
  struct Case {
    const char* value;
    AudioChoice choice;
    bool named;
    const char* path;
  } cases[] = {
      {nullptr, AudioChoice::sdl, false, ""},
      {"", AudioChoice::sdl, false, ""},
      {"sdl", AudioChoice::sdl, true, ""},
      {"none", AudioChoice::none, true, ""},
      {"wav:out.wav", AudioChoice::wav, true, "out.wav"},
      {"wav:/tmp/a:b.wav", AudioChoice::wav, true, "/tmp/a:b.wav"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto s = host::parse_audio_setting(c.value, error);
    ASSERT_TRUE(s) << (c.value ? c.value : "(unset)") << ": " << error;
    EXPECT_EQ(s->choice, c.choice) << c.value;
    EXPECT_EQ(s->named, c.named) << c.value;
    // Only the first colon separates the kind from the path, so "wav:/tmp/a:b.wav" keeps its
    // second colon.
    EXPECT_EQ(s->wav_path, c.path) << c.value;
  }
}

TEST(AudioSetting, MalformedValuesNameTheVariable) {
  // Matching is exact: upper case, a trailing space and a wav without a path are all refused.
  for (const char* value : {"wav:", "wav", "SDL", "file:x.wav", "none "}) {
    std::string error;
    EXPECT_FALSE(host::parse_audio_setting(value, error)) << value;
    EXPECT_NE(error.find("QV_AUDIO"), std::string::npos) << value << ": " << error;
  }
}

TEST(AudioOutput, GuessesNeverFailTheRun) {
  std::string error;
  host::AudioSetting guessed;  // unset QV_AUDIO
  // The virtual clock's sound keeps no pace with the host: not played.
  auto out = host::open_audio_output(guessed, machine::ClockMode::virtual_time, error);
  ASSERT_TRUE(out) << error;
  // A null sink inside a valid output means a silent run; a null output would mean failure.
  EXPECT_EQ(out->sink(), nullptr);
  // With the real clock the device is used if one opens, else nothing.
  out = host::open_audio_output(guessed, machine::ClockMode::real, error);
  ASSERT_TRUE(out) << error;
  // Whether a sink exists here depends on the host, so only a clean finish is checked.
  EXPECT_EQ(out->finish(), "");
}

TEST(AudioOutput, NamedOutputThatCannotOpenIsAnError) {
  std::string error;
  host::AudioSetting wav{AudioChoice::wav, true, "/nonexistent-dir/x.wav"};
  EXPECT_EQ(host::open_audio_output(wav, machine::ClockMode::virtual_time, error), nullptr);
  EXPECT_NE(error.find("QV_AUDIO"), std::string::npos) << error;

  // No device at all: a driver name SDL does not know.
  const char* old = std::getenv("SDL_AUDIODRIVER");
  // Copied because setenv may invalidate the pointer getenv returned; afterwards old only tells
  // whether the variable was set.
  std::string saved = old ? old : "";
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  host::AudioSetting sdl{AudioChoice::sdl, true, ""};
  // Cleared so that the text checked next can't be left over from the WAV failure.
  error.clear();
  EXPECT_EQ(host::open_audio_output(sdl, machine::ClockMode::real, error), nullptr);
  EXPECT_NE(error.find("QV_AUDIO=sdl"), std::string::npos) << error;
  // The same missing device, but not asked for by name: the run goes on without sound.
  host::AudioSetting guessed;
  auto out = host::open_audio_output(guessed, machine::ClockMode::real, error);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->sink(), nullptr);
  if (old)
    setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
}

TEST(AudioOutput, WavOutputIsFinishedByTheRun) {
  std::string path = "/tmp/qv_audio_output_test.wav";
  std::string error;
  host::AudioSetting wav{AudioChoice::wav, true, path};
  auto out = host::open_audio_output(wav, machine::ClockMode::virtual_time, error);
  ASSERT_TRUE(out) << error;
  ASSERT_NE(out->sink(), nullptr);
  uint8_t frames[3] = {0x80, 0x90, 0x70};
  out->sink()->write({22222, 1, 8}, frames, 3);
  EXPECT_EQ(out->finish(), "");
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  std::fseek(f, 0, SEEK_END);
  // One 8-bit mono frame is one byte, so three frames after the 44-byte header make 47.
  EXPECT_EQ(std::ftell(f), 44 + 3);
  std::fclose(f);
  std::remove(path.c_str());
}

}  // namespace
