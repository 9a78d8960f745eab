// Runs a program on a fresh virtual PC with the host's settings: the front
// end, the key script, signals, and the final text screen on stdout.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "host/settings.h"

namespace host {

// Exit statuses the host itself gives.
constexpr int kStatusHostError = 2;  // bad setting or key script, front end cannot start
constexpr int kStatusScriptEnd = 3;  // the key script ran out while the program ran

struct RunOptions {
  std::string program_name = "quiverlight";  // prefix of messages on stderr
  // Script text to use instead of reading settings.key_script_path (the
  // path then only names it in messages).
  std::optional<std::string> key_script_text;
  std::ostream* out = nullptr;  // default std::cout
  std::ostream* err = nullptr;  // default std::cerr
  // Colour on out; default: when stdout is a terminal.
  std::optional<bool> colour;
  // Where captures go; default: files at the path. Returns an empty string
  // or why it failed.
  std::function<std::string(const std::string& path, const std::string& bytes)> write_capture;
};

// Returns the program's exit code, or the status of the stop that ended it
// (2 host error, 3 script end, 4 wild jump, 0 window closed, 128 + signal).
int run_on_machine(const HostSettings& settings, const std::function<int()>& program_main,
                   const RunOptions& options = {});

// parse_settings on the process's environment, reporting a malformed
// setting on stderr; nullopt then (exit status 2).
std::optional<HostSettings> settings_from_environment(const std::string& program_name);

}  // namespace host
