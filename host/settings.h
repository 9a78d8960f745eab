// The host's settings, all from environment variables (the magazine itself
// takes no command-line options).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/audio_setting.h"
#include "host/sound_card.h"
#include "machine/machine.h"

namespace host {

enum class VideoChoice { sdl, tty, none };

struct HostSettings {
  VideoChoice video = VideoChoice::none;
  bool video_named = false;  // set by QV_VIDEO, not guessed: failing to start it is an error
  machine::ClockMode clock_mode = machine::ClockMode::real;
  std::string key_script_path;  // QV_KEYS; empty: the host keyboard
  std::string window_shot_dir;  // QV_WINDOW_SHOT: the SDL window's own pixels beside each .png capture
  // The DOS environment and the directory standing for the current DOS directory.
  std::vector<std::string> dos_environment;
  // QV_SOUND: the sound card plugged into the virtual PC.
  SoundCardSetting sound_card;
  // QV_AUDIO: where the card's output goes.
  AudioSetting audio;
  std::string directory = ".";
};

// What the host can offer, asked once so the parser stays a pure function.
struct HostAbilities {
  bool display_reachable = false;
  bool stdout_is_terminal = false;
};
HostAbilities probe_host();

using EnvironmentLookup = std::function<const char*(const char* name)>;

// Reads QV_VIDEO, QV_CLOCK, QV_KEYS, QV_WINDOW_SHOT, QV_SOUND, QV_AUDIO and the sound cards'
// BLASTER, ULTRASND, ULTRA16. On a malformed value returns nullopt with a
// message naming the variable.
std::optional<HostSettings> parse_settings(const EnvironmentLookup& lookup, const HostAbilities& host,
                                           std::string& error);

}  // namespace host
