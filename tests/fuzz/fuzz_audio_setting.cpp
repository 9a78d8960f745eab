// Fuzz target: QV_AUDIO values through the host's parser (nothing is opened).
#include <string>

#include "host/audio_setting.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz_audio_setting_target {

int run(const uint8_t* data, size_t size) {
  // The parser gets a C string and stops at the first NUL, so the value is cut there too. Without
  // the cut, the bytes "\0wav" would make a non-empty value that the parser sees as empty, and the
  // named check below would compare different inputs. With no NUL, find gives npos and substr
  // keeps everything.
  const std::string value(fuzz_text(data, size).substr(0, fuzz_text(data, size).find('\0')));
  std::string error;
  std::optional<host::AudioSetting> s = host::parse_audio_setting(value.c_str(), error);
  if (!s) {
    fuzz_check(error.find("QV_AUDIO") != std::string::npos, "a refusal names the variable");
    return 0;
  }
  fuzz_check(s->named == !value.empty(), "only a set value counts as named");
  if (s->choice == host::AudioChoice::wav) fuzz_check(!s->wav_path.empty(), "a WAV output names its file");
  return 0;
}

}  // namespace fuzz_audio_setting_target

int fuzz_audio_setting(const uint8_t* data, size_t size) { return fuzz_audio_setting_target::run(data, size); }
