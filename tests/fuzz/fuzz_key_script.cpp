// Fuzz target: key scripts through the host's parser; a script it accepts
// is played against a program that reads every key, and must end the run
// on its own, as a script that runs out does.
#include <string>

#include "host/key_script.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/mod_builder.h"

namespace fuzz_key_script_target {

using machine::kSecond;
using machine::Nanos;

// Scripts that wait longer than this (the parser allows a day a line) are
// parsed but not played: a day of machine time is a day of timer ticks.
constexpr Nanos kLongestPlay = 20 * kSecond;
constexpr int kScriptEnded = 3;

// Reads keys until the run is stopped from outside.
int read_every_key() {
  for (;;) {
    Regs r{};
    r.h.ah = 0x01;
    int86(0x16, &r, &r);
    if (r.x.flags & machine::kZeroFlag) continue;
    r.h.ah = 0x00;
    int86(0x16, &r, &r);
  }
}

int run(const uint8_t* data, size_t size) {
  std::string error;
  std::optional<host::KeyScript> script = host::parse_key_script(fuzz_text(data, size), "fuzz.keys", error);
  if (!script) {
    fuzz_check(error.rfind("fuzz.keys:", 0) == 0, "a script error names the file and line");
    return 0;
  }

  // What the player may take at most: every wait, every typing gap, and
  // each idle wait (and the final one) up to its limit.
  Nanos longest = 0, waits = 0;
  int previous_line = 0;
  for (const host::ScriptCommand& c : script->commands) {
    fuzz_check(c.line > previous_line, "commands in line order");
    previous_line = c.line;
    switch (c.kind) {
      case host::ScriptCommand::Kind::keys:
      case host::ScriptCommand::Kind::type:
        fuzz_check(!c.keys.empty(), "a key command has keys");
        longest += Nanos(c.keys.size()) * host::kTypingGap;
        break;
      case host::ScriptCommand::Kind::wait:
        fuzz_check(c.duration >= 0 && c.duration <= 24 * 3600 * kSecond, "waits of at most a day");
        waits += c.duration;
        break;
      case host::ScriptCommand::Kind::idle:
        longest += host::kIdleLimit;
        break;
      case host::ScriptCommand::Kind::screen:
        fuzz_check(c.path.size() > 4, "a capture names a file");
        break;
    }
  }
  if (waits > kLongestPlay) return 0;
  longest += waits + host::kIdleLimit;

  PlayerMachine pm;
  machine::Machine& pc = pm.pc();
  // Captures are only counted: nothing from a fuzzed script may reach the host's files.
  int captures = 0;
  host::KeyScriptPlayer player(std::move(*script), [&](machine::Machine&, const std::string&) {
    ++captures;
    return std::string();
  });
  player.start(pc);
  fuzz::limit_machine_time(pc, longest + kSecond);
  int status = pc.run(read_every_key);
  if (status != kScriptEnded) fuzz_fault("the script did not end the run: " + pc.stop_message());
  fuzz_check(player.finished(), "every command was played");
  return 0;
}

}  // namespace fuzz_key_script_target

int fuzz_key_script(const uint8_t* data, size_t size) { return fuzz_key_script_target::run(data, size); }
