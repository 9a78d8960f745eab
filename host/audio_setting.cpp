// QV_AUDIO parsing and the run's audio output.
#include "host/audio_setting.h"

#include <cstdlib>
#include <filesystem>

#include "host/audio_sdl.h"
#include "host/audio_wav.h"

namespace host {

namespace {

class NoAudio : public AudioOutput {
 public:
  // Null stands for silence, so whoever takes the sink must test it before writing.
  machine::AudioSink* sink() override { return nullptr; }
  std::string finish() override { return ""; }
};

class DeviceAudio : public AudioOutput {
 public:
  explicit DeviceAudio(std::unique_ptr<SdlAudioSink> sink) : sink_(std::move(sink)) {}
  machine::AudioSink* sink() override { return sink_.get(); }
  std::string finish() override {
    // Destroying the sink closes the device, which waits for a running callback; sound still
    // queued is not played out. Pointers handed out by sink() dangle from here on, and sink()
    // itself then returns null.
    sink_.reset();
    return "";
  }

 private:
  std::unique_ptr<SdlAudioSink> sink_;
};

class WavAudio : public AudioOutput {
 public:
  explicit WavAudio(std::unique_ptr<WavSink> sink) : sink_(std::move(sink)) {}
  machine::AudioSink* sink() override { return sink_.get(); }
  std::string finish() override { return sink_->finish(); }

 private:
  std::unique_ptr<WavSink> sink_;
};

// Sound reaches the host through a sound server's socket or a sound card's
// device nodes; with neither there is nothing to open.
bool host_may_have_sound() {
  namespace fs = std::filesystem;
  // With an error code passed in, a path that cannot be examined counts as absent instead of
  // throwing, and a missing /dev/snd gives an empty loop.
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    for (const char* socket : {"pulse/native", "pipewire-0"})
      if (fs::exists(fs::path(runtime) / socket, ec)) return true;
  }
  // Only presence is tested, so a variable set to an empty string counts too.
  if (std::getenv("PULSE_SERVER") || std::getenv("SDL_AUDIODRIVER")) return true;
  for (const auto& entry : fs::directory_iterator("/dev/snd", ec))
    if (entry.path().filename().string().rfind("pcm", 0) == 0) return true;
  return false;
}

}  // namespace

std::optional<AudioSetting> parse_audio_setting(const char* value, std::string& error) {
  AudioSetting setting;
  // Unset and empty are treated alike: both return the default setting without marking it as
  // named, which lets open_audio_output fall back to silence.
  std::string text = value ? value : "";
  if (text.empty()) return setting;
  setting.named = true;
  if (text == "sdl") {
    setting.choice = AudioChoice::sdl;
  } else if (text == "none") {
    setting.choice = AudioChoice::none;
  } else if (text.rfind("wav:", 0) == 0) {
    setting.choice = AudioChoice::wav;
    setting.wav_path = text.substr(4);
    if (setting.wav_path.empty()) {
      error = "QV_AUDIO='wav:' names no file: use wav:PATH";
      return std::nullopt;
    }
  } else {
    error = "QV_AUDIO='" + text + "' is not one of sdl, wav:PATH, none";
    return std::nullopt;
  }
  return setting;
}

std::unique_ptr<AudioOutput> open_audio_output(const AudioSetting& setting, machine::ClockMode clock_mode,
                                               std::string& error) {
  switch (setting.choice) {
    case AudioChoice::none:
      return std::make_unique<NoAudio>();
    case AudioChoice::wav: {
      std::unique_ptr<WavSink> wav = WavSink::create(setting.wav_path, error);
      if (!wav) {
        error = "QV_AUDIO: " + error;
        return nullptr;
      }
      return std::make_unique<WavAudio>(std::move(wav));
    }
    case AudioChoice::sdl:
      break;
  }
  bool real_time = clock_mode == machine::ClockMode::real;
  // A device nobody asked for is opened only under the real clock; naming sdl opens it under
  // either clock.
  if (!setting.named && !real_time) return std::make_unique<NoAudio>();
  // A guess on a host with no sound at all: asking the audio libraries
  // would only fill the terminal with their complaints.
  if (!setting.named && !host_may_have_sound()) return std::make_unique<NoAudio>();
  // The reason is kept apart from error, so an unnamed setting that falls back to silence leaves
  // the caller's error string untouched.
  std::string why;
  std::unique_ptr<SdlAudioSink> device = SdlAudioSink::open(real_time, why);
  if (device) return std::make_unique<DeviceAudio>(std::move(device));
  if (!setting.named) return std::make_unique<NoAudio>();
  error = "QV_AUDIO=sdl: " + why;
  return nullptr;
}

}  // namespace host
