// Shared by the fuzz targets and their replay test: every target's entry,
// and the way a target reports that an input it accepted then misbehaved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Thrown by a target when an input breaks a rule the code promises (a
// table out of range, memory not given back, a run that does not end). The
// libFuzzer entry turns it into an abort; the replay test into a failure.
struct FuzzFault {
  std::string what;
};

[[noreturn]] inline void fuzz_fault(std::string what) { throw FuzzFault{std::move(what)}; }

inline void fuzz_check(bool holds, const char* rule) {
  if (!holds) fuzz_fault(rule);
}

inline std::string_view fuzz_text(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// One entry per target, each in its own file; all return 0, as libFuzzer
// wants.
int fuzz_mod_loader(const uint8_t* data, size_t size);
int fuzz_gus_loader(const uint8_t* data, size_t size);
int fuzz_article(const uint8_t* data, size_t size);
int fuzz_ansi_art(const uint8_t* data, size_t size);
int fuzz_catalogue(const uint8_t* data, size_t size);
int fuzz_score(const uint8_t* data, size_t size);
int fuzz_key_script(const uint8_t* data, size_t size);
int fuzz_sound_setting(const uint8_t* data, size_t size);
int fuzz_audio_setting(const uint8_t* data, size_t size);
int fuzz_host_settings(const uint8_t* data, size_t size);
int fuzz_sound_config(const uint8_t* data, size_t size);
