// The magazine on the virtual PC: host settings from the environment, then
// the run; the program's exit code becomes the process's.
#include <optional>

#include "host/runner.h"
#include "shell/shell.h"

int main() {
  std::optional<host::HostSettings> settings = host::settings_from_environment("quiverlight");
  if (!settings) return host::kStatusHostError;
  return host::run_on_machine(*settings, magazine_main);
}
