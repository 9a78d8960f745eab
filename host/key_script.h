// Key scripts: a file of commands that stands in for the host keyboard and
// takes screen captures, timed on the machine clock.
//
//   key NAME...     the keys typed ahead together
//   type TEXT       the characters of TEXT, one typing gap apart
//   wait DURATION   machine time: 250ms, 2s, 1.5s
//   idle            until the program has waited for a key, screen unchanged, 100 ms
//   screen PATH     a capture of the screen: .txt, .png or .bin
//
// Lines whose first non-blank character is '#' are comments.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/key_names.h"
#include "machine/clock.h"

namespace machine {
class Machine;
}

namespace host {

// Between one key line (or typed character) and the next command.
constexpr machine::Nanos kTypingGap = 30 * machine::kMillisecond;
// What "idle" waits for.
constexpr machine::Nanos kIdleSpan = 100 * machine::kMillisecond;
// A program that never settles must not hold the script (or a test) for
// ever: an idle wait gives up after this much machine time.
constexpr machine::Nanos kIdleLimit = 60 * machine::kSecond;
// Longest idle skip while an idle wait is pending.
constexpr machine::Nanos kIdlePulse = 20 * machine::kMillisecond;

struct ScriptCommand {
  enum class Kind { keys, type, wait, idle, screen };
  Kind kind = Kind::keys;
  std::vector<KeyStroke> keys;  // keys; type: one per character
  machine::Nanos duration = 0;  // wait
  std::string path;             // screen
  int line = 0;
};

struct KeyScript {
  std::string file_name;
  std::vector<ScriptCommand> commands;
};

// Parses a script; on failure returns nullopt and sets error to
// "file:line: what is wrong".
std::optional<KeyScript> parse_key_script(std::string_view text, const std::string& file_name, std::string& error);
// Reads and parses a script file.
std::optional<KeyScript> load_key_script(const std::string& path, std::string& error);

// "250ms", "2s", "0.5s", "100us"; nullopt for anything else.
std::optional<machine::Nanos> parse_duration(std::string_view text);

// Plays a script on a machine from machine time now. Screen captures go
// through save_screen (path as written in the script); when it fails the
// run stops with status 2. When the script runs out while the program still
// runs, the player lets the program go idle (so the last keys are handled)
// and then stops the run with status 3.
class KeyScriptPlayer {
 public:
  // Returns an empty string on success, else why it failed.
  using ScreenSaver = std::function<std::string(machine::Machine&, const std::string& path)>;

  KeyScriptPlayer(KeyScript script, ScreenSaver save_screen);
  void start(machine::Machine& machine);
  bool finished() const { return next_ >= script_.commands.size(); }

 private:
  void step();
  void step_later(machine::Nanos delay);
  void wait_idle(std::function<void()> then, const std::string& what);
  void idle_timed_out();
  void pulse();

  KeyScript script_;
  ScreenSaver save_screen_;
  machine::Machine* machine_ = nullptr;
  int event_ = -1;
  size_t next_ = 0;
  size_t typed_ = 0;        // characters of the current type command already sent
  uint64_t idle_wait_ = 0;  // counts idle waits so a stale callback is ignored
  std::string idle_what_;
  int timeout_event_ = -1;
  int pulse_event_ = -1;
};

}  // namespace host
