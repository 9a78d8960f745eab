// Fuzz target: the host's whole environment through parse_settings. The
// input is NAME=value lines; a line without '=' sets nothing.
#include <map>
#include <string>

#include "host/settings.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz_host_settings_target {

int run(const uint8_t* data, size_t size) {
  std::map<std::string, std::string> environment;
  std::string_view text = fuzz_text(data, size);
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = line.substr(eq + 1);
    environment[std::string(line.substr(0, eq))] = std::string(value.substr(0, value.find('\0')));
  }
  auto lookup = [&](const char* name) -> const char* {
    auto found = environment.find(name);
    return found == environment.end() ? nullptr : found->second.c_str();
  };
  // The input's length picks what the host offers, so each guess is reached.
  host::HostAbilities abilities{bool(size & 1), bool(size & 2)};
  std::string error;
  std::optional<host::HostSettings> s = host::parse_settings(lookup, abilities, error);
  if (!s) {
    fuzz_check(!error.empty(), "a refusal says why");
    return 0;
  }
  for (const std::string& line : s->dos_environment)
    fuzz_check(line.find('=') != std::string::npos, "DOS environment lines are NAME=value");
  return 0;
}

}  // namespace fuzz_host_settings_target

int fuzz_host_settings(const uint8_t* data, size_t size) { return fuzz_host_settings_target::run(data, size); }
