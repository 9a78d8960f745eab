// The run: settings and script checked first, then the front end, then the
// machine.
#include "host/runner.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/audio_setting.h"
#include "host/capture.h"
#include "host/frontend_host.h"
#include "host/key_script.h"
#include "host/sound_card.h"
#include "host/stop_signals.h"
#include "host/text_output.h"
#include "machine/machine.h"
#include "platform/runtime.h"

namespace host {

namespace {

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The last four characters decide, in capitals or small letters, so shots/A.PNG counts. The cast
// matters because tolower is undefined for most negative values.
bool is_png(const std::string& path) {
  if (path.size() < 4) return false;
  std::string ext = path.substr(path.size() - 4);
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".png";
}

// The front end asked for, or when guessed and unavailable the next one
// down; null (with the reason) when one named by the user cannot start.
std::unique_ptr<HostFrontend> open_frontend(const HostSettings& settings, bool host_keys, std::string& error) {
  // A guessed choice walks down from SDL to the terminal to headless, and after SDL the terminal
  // is tried only when stdout is one. video_named cuts the walk short: null goes back to the
  // caller, who reports error.
  VideoChoice choice = settings.video;
  if (choice == VideoChoice::sdl) {
    std::unique_ptr<HostFrontend> sdl = make_sdl_frontend(host_keys, error);
    if (sdl || settings.video_named) return sdl;
    choice = isatty(STDOUT_FILENO) ? VideoChoice::tty : VideoChoice::none;
  }
  if (choice == VideoChoice::tty) {
    std::unique_ptr<HostFrontend> tty = make_tty_frontend(host_keys, error);
    if (tty || settings.video_named) return tty;
  }
  // A guessed front end may have left its reason here; running headless instead is no failure, so
  // the text is dropped.
  error.clear();
  return make_headless_frontend();
}

}  // namespace

std::optional<HostSettings> settings_from_environment(const std::string& program_name) {
  std::string error;
  std::optional<HostSettings> settings =
      parse_settings([](const char* name) { return std::getenv(name); }, probe_host(), error);
  if (!settings) {
    std::cerr << program_name << ": " << error << "\n";
    return std::nullopt;
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) settings->directory = cwd;
  return settings;
}

int run_on_machine(const HostSettings& settings, const std::function<int()>& program_main, const RunOptions& options) {
  std::ostream& out = options.out ? *options.out : std::cout;
  std::ostream& err = options.err ? *options.err : std::cerr;
  const std::string& me = options.program_name;

  std::optional<KeyScript> script;
  // The script is parsed before anything is opened, so a mistake in it can return with nothing to
  // shut down.
  if (options.key_script_text || !settings.key_script_path.empty()) {
    std::string error;
    std::string name = settings.key_script_path.empty() ? "key script" : settings.key_script_path;
    script = options.key_script_text ? parse_key_script(*options.key_script_text, name, error)
                                     : load_key_script(settings.key_script_path, error);
    if (!script) {
      err << me << ": " << error << "\n";
      return kStatusHostError;
    }
  }

  std::string error;
  // A key script shuts the host keyboard out: host keys are asked for only when there is no
  // script.
  std::unique_ptr<HostFrontend> frontend = open_frontend(settings, !script, error);
  if (!frontend) {
    err << me << ": " << error << "\n";
    return kStatusHostError;
  }

  std::unique_ptr<AudioOutput> audio = open_audio_output(settings.audio, settings.clock_mode, error);
  if (!audio) {
    err << me << ": " << error << "\n";
    frontend->shut_down();
    return kStatusHostError;
  }

  machine::MachineConfig config;
  config.clock_mode = settings.clock_mode;
  config.environment = settings.dos_environment;
  config.directory = settings.directory;
  // Declared after the front end and the audio output, so it is destroyed before them; the player
  // below goes in turn before the machine it points to.
  machine::Machine machine(config);
  install_sound_card(machine, settings.sound_card);
  machine.set_audio_sink(audio->sink());

  auto write_capture = options.write_capture ? options.write_capture : write_file_bytes;
  // The first failure is returned and skips the steps after it. With window_shot_dir "win",
  // shots/A.png also gives win/A.png, so captures of the same base name in different directories
  // share one window file.
  auto save = [&](machine::Machine& m, const std::string& path) -> std::string {
    std::string bytes;
    std::string failure = capture_screen_bytes(m, path, bytes);
    if (failure.empty()) failure = write_capture(path, bytes);
    if (failure.empty() && !settings.window_shot_dir.empty() && is_png(path))
      failure = frontend->save_window(m, settings.window_shot_dir + "/" + base_name(path));
    return failure;
  };
  std::unique_ptr<KeyScriptPlayer> player;
  if (script) {
    player = std::make_unique<KeyScriptPlayer>(std::move(*script), save);
    player->start(machine);
  }

  int status;
  {
    // The block keeps this object to the run itself: the machine is detached inside it, and the
    // front end is shut down after it.
    StopSignals signals;
    platform::attach(&machine);
    machine.set_frontend(frontend.get());
    status = machine.run(program_main);
    machine.set_frontend(nullptr);
    platform::attach(nullptr);
  }
  frontend->shut_down();
  // The sink is taken away before finish, so that the machine holds no way into an output that has
  // been wound up.
  machine.set_audio_sink(nullptr);
  std::string audio_failure = audio->finish();
  if (!audio_failure.empty()) {
    err << me << ": " << audio_failure << "\n";
    // An audio failure turns a success into status 2, but a program's own exit code or a stop
    // status is kept.
    if (status == 0) status = kStatusHostError;
  }

  if (machine.stopped_from_outside() && !machine.stop_message().empty())
    err << me << ": " << machine.stop_message() << "\n";
  bool colour = options.colour ? *options.colour : isatty(STDOUT_FILENO) == 1;
  // The machine object outlives its run, so the screen the program left can still be read here.
  out << format_text_screen(read_text_screen(machine), RowRange::up_to_content, colour);
  out.flush();
  return status;
}

}  // namespace host
