// QV_AUDIO: where the sound card's output goes (the host's audio device, a
// WAV file or nowhere), and making the sink for it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "machine/audio_sink.h"
#include "machine/machine.h"

namespace host {

enum class AudioChoice { sdl, wav, none };

struct AudioSetting {
  AudioChoice choice = AudioChoice::sdl;
  bool named = false;    // set by QV_AUDIO, not guessed: failing to open it is an error
  std::string wav_path;  // AudioChoice::wav
};

// Parses sdl, wav:PATH or none. Unset or empty: the host's audio device if
// one opens, else nothing (named stays false). On a malformed value returns
// nullopt with a message naming the variable.
std::optional<AudioSetting> parse_audio_setting(const char* value, std::string& error);

// The sink a run writes into; holds what the run needs to report at its end.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Null for `none`.
  virtual machine::AudioSink* sink() = 0;
  // Completes the output (the WAV header); an empty string, or what went
  // wrong while writing.
  virtual std::string finish() = 0;
};

// Opens the output. Guessed sdl falls back to none when no device opens, and
// so does a guess with the virtual clock, whose sound runs at no steady
// pace. A named choice that cannot open gives null and the reason.
std::unique_ptr<AudioOutput> open_audio_output(const AudioSetting& setting, machine::ClockMode clock_mode,
                                               std::string& error);

}  // namespace host
