// The in-process test harness over the host runner.
#include "tests/support/magazine_run.h"

#include <fstream>
#include <sstream>

#include "host/runner.h"
#include "platform/runtime.h"
#include "shell/shell.h"

namespace {

bool sets_sound_variable(const std::vector<std::string>& environment) {
  for (const std::string& line : environment)
    for (const char* name : {"BLASTER=", "ULTRASND=", "ULTRA16="})
      if (line.rfind(name, 0) == 0) return true;
  return false;
}

}  // namespace

MagazineRun run_magazine(const MagazineRunOptions& options) {
  host::HostSettings settings;
  settings.video = host::VideoChoice::none;
  settings.video_named = true;
  settings.clock_mode = options.clock_mode;
  settings.directory = options.directory;
  settings.dos_environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", "PROMPT=$P$G"};
  settings.dos_environment.insert(settings.dos_environment.end(), options.environment.begin(),
                                  options.environment.end());
  if (options.sound_card) {
    settings.sound_card = *options.sound_card;
    if (!sets_sound_variable(options.environment))
      for (const std::string& line : sound_environment(*options.sound_card, nullptr, nullptr, nullptr))
        settings.dos_environment.push_back(line);
  }
  // A test hears nothing: the sink it gives, if any, is plugged in below.
  settings.audio.choice = host::AudioChoice::none;
  settings.audio.named = true;

  MagazineRun run;
  std::ostringstream out, err;
  host::RunOptions run_options;
  run_options.program_name = "test";
  run_options.key_script_text = options.key_script;
  run_options.out = &out;
  run_options.err = &err;
  run_options.colour = false;
  run_options.write_capture = [&run](const std::string& path, const std::string& bytes) {
    run.screens[path] = bytes;
    return std::string();
  };
  std::function<int()> program = options.program ? options.program : std::function<int()>(magazine_main);
  if (options.audio_sink) {
    // The runner plugs in the host's output before the program starts; the
    // card makes no sound before then, so taking over here loses nothing.
    program = [program, sink = options.audio_sink] {
      platform::current_machine().set_audio_sink(sink);
      return program();
    };
  }
  run.status = host::run_on_machine(settings, program, run_options);
  run.stdout_text = out.str();
  run.stderr_text = err.str();
  return run;
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}
