// Settings from the environment.
#include "host/settings.h"

#include "host/sound_card.h"

#include <unistd.h>

#include <cstdlib>

namespace host {

// Reads the environment and the terminal state here, so that parse_settings can be given made-up
// abilities instead.
HostAbilities probe_host() {
  HostAbilities host;
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset, so DISPLAY= does not suggest a display.
    return v && *v;
  };
  host.display_reachable = set("DISPLAY") || set("WAYLAND_DISPLAY");
  host.stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
  return host;
}

// Checks the variables one after another and stops at the first bad one, so error describes a
// single problem. Values come through lookup, not getenv, which lets a caller supply its own
// environment.
std::optional<HostSettings> parse_settings(const EnvironmentLookup& lookup, const HostAbilities& host,
                                           std::string& error) {
  HostSettings settings;
  // Keeps unset (nullopt) apart from set but empty, a difference QV_KEYS and QV_WINDOW_SHOT depend
  // on.
  auto value = [&](const char* name) -> std::optional<std::string> {
    const char* v = lookup(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };

  // Empty is treated like unset here and for QV_CLOCK; the choice is then guessed, with a
  // reachable display preferred over a terminal.
  if (auto video = value("QV_VIDEO"); video && !video->empty()) {
    if (*video == "sdl") {
      settings.video = VideoChoice::sdl;
    } else if (*video == "tty") {
      settings.video = VideoChoice::tty;
    } else if (*video == "none") {
      settings.video = VideoChoice::none;
    } else {
      error = "QV_VIDEO='" + *video + "' is not one of sdl, tty, none";
      return std::nullopt;
    }
    // Reached only for a valid name. It stops open_frontend from falling back to another front
    // end.
    settings.video_named = true;
  } else if (host.display_reachable) {
    settings.video = VideoChoice::sdl;
  } else if (host.stdout_is_terminal) {
    settings.video = VideoChoice::tty;
  } else {
    settings.video = VideoChoice::none;
  }

  // Unset or empty leaves the real clock, the default in HostSettings.
  if (auto clock = value("QV_CLOCK"); clock && !clock->empty()) {
    if (*clock == "real") {
      settings.clock_mode = machine::ClockMode::real;
    } else if (*clock == "virtual") {
      settings.clock_mode = machine::ClockMode::virtual_time;
    } else {
      error = "QV_CLOCK='" + *clock + "' is not one of real, virtual";
      return std::nullopt;
    }
  }

  // Unlike QV_VIDEO, an empty value is refused, so a script name that expanded to nothing does not
  // silently hand control to the keyboard.
  if (auto keys = value("QV_KEYS")) {
    if (keys->empty()) {
      error = "QV_KEYS is set but empty: name a key script file";
      return std::nullopt;
    }
    settings.key_script_path = *keys;
  }

  if (auto shots = value("QV_WINDOW_SHOT")) {
    if (shots->empty()) {
      error = "QV_WINDOW_SHOT is set but empty: name a directory";
      return std::nullopt;
    }
    settings.window_shot_dir = *shots;
  }

  // The raw pointer is passed on, null included, since the parser itself turns an absent or empty
  // value into the sb16 default.
  std::optional<SoundCardSetting> card = parse_sound_setting(lookup("QV_SOUND"), error);
  if (!card) return std::nullopt;
  settings.sound_card = *card;
  std::optional<AudioSetting> audio = parse_audio_setting(lookup("QV_AUDIO"), error);
  if (!audio) return std::nullopt;
  settings.audio = *audio;

  // The card's lines are added after these three, and need settings.sound_card to be filled in
  // already.
  settings.dos_environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", "PROMPT=$P$G"};
  for (const std::string& line :
       sound_environment(settings.sound_card, lookup("BLASTER"), lookup("ULTRASND"), lookup("ULTRA16")))
    settings.dos_environment.push_back(line);
  return settings;
}

}  // namespace host
