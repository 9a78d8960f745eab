// The in-process test harness over the host runner.
#include "tests/support/magazine_run.h"

#include <fstream>
#include <sstream>

#include "host/runner.h"
#include "shell/shell.h"

MagazineRun run_magazine(const MagazineRunOptions& options) {
  host::HostSettings settings;
  settings.video = host::VideoChoice::none;
  settings.video_named = true;
  settings.clock_mode = machine::ClockMode::virtual_time;
  settings.directory = options.directory;
  settings.dos_environment = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", "PROMPT=$P$G"};
  settings.dos_environment.insert(settings.dos_environment.end(), options.environment.begin(),
                                  options.environment.end());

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
