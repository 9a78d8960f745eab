// Key script parsing and playback on the machine clock.
#include "host/key_script.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/keyboard.h"
#include "machine/machine.h"

namespace host {

using machine::Nanos;

namespace {

// The upper bound on a script's wait; parse_duration also relies on it to keep its arithmetic from
// overflowing.
constexpr Nanos kLongestWait = 24 * 3600 * machine::kSecond;

// Carriage return counts as blank, so trimming a line also removes the CR of a CR LF ending.
// Newline is absent because the parser has already split on it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The words are views into s, so the text behind it must outlive them. Runs of blanks separate
// words and never produce an empty one.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_blank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !is_blank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool ends_with_blind(std::string_view s, std::string_view suffix) {
  // The size test comes first, as the subtraction would wrap for a string shorter than the suffix.
  // Only s is lower-cased, so callers must pass the suffix in lower case.
  return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

std::string printable(char c) {
  if (c >= 0x20 && c < 0x7F) return std::string(1, c);
  char buf[8];
  // The cast stops a negative char from being sign-extended, which would print more than two hex
  // digits.
  std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(c));
  return buf;
}

// Script text quoted in a message: control and high bytes as \xNN, so a
// message never carries a terminal's escape sequences or a stray CR.
std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) out += printable(c);
  return out;
}

}  // namespace

// Accepts digits with an optional fraction and a required lower-case unit. ".5s" and "5.s" both
// pass, since one digit on either side of the point is enough; a sign, a bare number or text after
// the unit is refused.
std::optional<Nanos> parse_duration(std::string_view text) {
  size_t i = 0;
  Nanos whole = 0;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Checked before each multiply, so whole can exceed the limit by about ten times at most and a
    // long number cannot overflow.
    if (whole > kLongestWait) return std::nullopt;
    whole = whole * 10 + (text[i] - '0');
    ++i;
    ++digits;
  }
  Nanos fraction = 0, fraction_scale = 1;  // fraction / fraction_scale
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Digits finer than the clock's resolution are still consumed but no longer counted, which
      // also bounds the product of fraction and scale below.
      if (fraction_scale < machine::kSecond) {
        fraction = fraction * 10 + (text[i] - '0');
        fraction_scale *= 10;
      }
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  std::string_view unit = text.substr(i);
  Nanos scale;
  if (unit == "s") {
    scale = machine::kSecond;
  } else if (unit == "ms") {
    scale = machine::kMillisecond;
  } else if (unit == "us") {
    scale = machine::kMicrosecond;
  } else {
    return std::nullopt;
  }
  // Dividing the limit avoids multiplying an oversized value. For "1.5s" whole is 1 and fraction
  // is 5 over 10, so the total is one second plus 5/10 of a second.
  if (whole > kLongestWait / scale) return std::nullopt;
  Nanos total = whole * scale + fraction * scale / fraction_scale;
  // The fraction can still push a value over: "86400.5s" passes the test above and fails here.
  if (total > kLongestWait) return std::nullopt;
  return total;
}

// Parses the whole text before returning, so a mistake on the last line is reported before any
// command is played. The first error ends parsing and no partial script is returned.
std::optional<KeyScript> parse_key_script(std::string_view text, const std::string& file_name, std::string& error) {
  KeyScript script;
  script.file_name = file_name;
  int line_number = 0;
  auto fail = [&](const std::string& what) {
    error = file_name + ":" + std::to_string(line_number) + ": " + what;
    return std::nullopt;
  };
  while (!text.empty()) {
    ++line_number;
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    // A last line without a newline consumes all that is left; otherwise the newline goes too, so
    // the loop always advances.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;

    size_t word_end = 0;
    while (word_end < line.size() && !is_blank(line[word_end])) ++word_end;
    // Only the command word is lower-cased. The rest keeps its case, which matters for typed
    // characters and file names.
    std::string word = lower(line.substr(0, word_end));
    std::string_view rest = trim(line.substr(word_end));
    ScriptCommand command;
    command.line = line_number;

    if (word == "key") {
      command.kind = ScriptCommand::Kind::keys;
      for (std::string_view name : split_words(rest)) {
        std::optional<KeyStroke> key = parse_key_name(name);
        if (!key) return fail("unknown key name '" + printable(name) + "'");
        command.keys.push_back(*key);
      }
      if (command.keys.empty()) return fail("key needs at least one key name");
    } else if (word == "type") {
      command.kind = ScriptCommand::Kind::type;
      // Blanks inside the text are typed, but those around it were trimmed. An inner tab is
      // refused, because key_for_char has no entry for it.
      for (char c : rest) {
        std::optional<KeyStroke> key = key_for_char(c);
        if (!key) return fail("cannot type the character '" + printable(c) + "'");
        command.keys.push_back(*key);
      }
      // step() indexes the keys of a type command without checking, so an empty list must not get
      // past this point.
      if (command.keys.empty()) return fail("type needs some text");
    } else if (word == "wait") {
      std::vector<std::string_view> args = split_words(rest);
      if (args.size() != 1) return fail("wait needs one duration, such as 250ms or 2s");
      std::optional<Nanos> d = parse_duration(args[0]);
      if (!d) return fail("bad duration '" + printable(args[0]) + "' (use such as 250ms, 2s, 1.5s; at most 24 hours)");
      command.kind = ScriptCommand::Kind::wait;
      command.duration = *d;
    } else if (word == "idle") {
      if (!rest.empty()) return fail("idle takes no argument");
      command.kind = ScriptCommand::Kind::idle;
    } else if (word == "screen") {
      if (rest.empty()) return fail("screen needs a file name");
      if (!ends_with_blind(rest, ".txt") && !ends_with_blind(rest, ".png") && !ends_with_blind(rest, ".bin"))
        return fail("screen file '" + printable(rest) + "' must end in .txt, .png or .bin");
      command.kind = ScriptCommand::Kind::screen;
      // The path is the whole rest of the line, so it may contain spaces.
      command.path = std::string(rest);
    } else {
      return fail("unknown command '" + printable(line.substr(0, word_end)) + "'");
    }
    script.commands.push_back(std::move(command));
  }
  return script;
}

std::optional<KeyScript> load_key_script(const std::string& path, std::string& error) {
  // A directory opens as a stream that reads nothing: it would run as an
  // empty script.
  std::error_code ec;
  // With the error code argument a path that cannot be examined does not throw; it falls through
  // to the open below, which reports it.
  if (std::filesystem::is_directory(path, ec)) {
    error = path + ": is a directory, not a key script";
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open the key script";
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    error = path + ": cannot read the key script";
    return std::nullopt;
  }
  return parse_key_script(text.str(), path, error);
}

KeyScriptPlayer::KeyScriptPlayer(KeyScript script, ScreenSaver save_screen)
    : script_(std::move(script)), save_screen_(std::move(save_screen)) {}

// Must run before the other methods, which use machine_ and the events set here. The callbacks
// capture this, so the player must stay at the same address while they can fire. The first step is
// scheduled for the current time, not run inside start().
void KeyScriptPlayer::start(machine::Machine& machine) {
  machine_ = &machine;
  machine::Clock& clock = machine.clock();
  event_ = clock.add_event([this] { step(); });
  timeout_event_ = clock.add_event([this] { idle_timed_out(); });
  pulse_event_ = clock.add_event([this] { pulse(); });
  clock.schedule(event_, clock.now());
}

void KeyScriptPlayer::step_later(Nanos delay) {
  machine::Clock& clock = machine_->clock();
  clock.schedule(event_, clock.now() + delay);
}

// Runs then once the machine has been idle for kIdleSpan, or lets idle_timed_out() stop the
// machine after kIdleLimit. The ticket ties the callback to this wait: if it holds 1 and a timeout
// has raised idle_wait_ to 2, a late callback does nothing.
void KeyScriptPlayer::wait_idle(std::function<void()> then, const std::string& what) {
  uint64_t ticket = ++idle_wait_;
  idle_what_ = what;
  machine_->watch_idle(kIdleSpan, [this, ticket, then] {
    // A callback left over from a wait that already timed out is ignored.
    if (ticket != idle_wait_) return;
    // Both events are cancelled before then() runs, so a new wait started from it would keep its
    // own.
    machine_->clock().cancel(timeout_event_);
    machine_->clock().cancel(pulse_event_);
    then();
  });
  machine::Clock& clock = machine_->clock();
  clock.schedule(timeout_event_, clock.now() + kIdleLimit);
  pulse();
}

// The machine counts a program as waiting for a key only while its polls
// come close together, but an idle skip may jump as far as the next timer
// tick (55 ms), which is further than that. An event every few
// milliseconds keeps each skip short while an idle wait is pending.
void KeyScriptPlayer::pulse() {
  machine::Clock& clock = machine_->clock();
  // Each pulse schedules the next, so the chain runs until the idle callback or the timeout
  // cancels it.
  clock.schedule(pulse_event_, clock.now() + kIdlePulse);
}

void KeyScriptPlayer::idle_timed_out() {
  // Invalidates the ticket of the pending watch, so its callback cannot resume the script after
  // the stop request.
  ++idle_wait_;
  machine_->clock().cancel(pulse_event_);
  machine_->request_stop(3, idle_what_ + ": the program did not settle within " +
                                std::to_string(kIdleLimit / machine::kSecond) + " s of machine time");
}

// Plays commands until one needs machine time to pass, then schedules its own return and leaves.
// next_ and typed_ carry the position between calls.
void KeyScriptPlayer::step() {
  machine::Keyboard& keyboard = machine_->keyboard();
  while (next_ < script_.commands.size()) {
    const ScriptCommand& command = script_.commands[next_];
    std::string where = script_.file_name + ":" + std::to_string(command.line);
    switch (command.kind) {
      case ScriptCommand::Kind::keys:
        // All keys of one command go out in the same step, with the gap only after the last; a
        // type command instead sends one character per step.
        for (const KeyStroke& key : command.keys) type_keystroke(keyboard, key);
        ++next_;
        step_later(kTypingGap);
        return;
      case ScriptCommand::Kind::type:
        type_keystroke(keyboard, command.keys[typed_]);
        // For "type hi" the first step sends h and leaves next_ alone; the second sends i, resets
        // typed_ for the next type command and moves on.
        if (++typed_ == command.keys.size()) {
          typed_ = 0;
          ++next_;
        }
        step_later(kTypingGap);
        return;
      case ScriptCommand::Kind::wait:
        ++next_;
        step_later(command.duration);
        return;
      case ScriptCommand::Kind::idle:
        ++next_;
        // next_ has already advanced, so the step scheduled when the machine settles starts at the
        // following command.
        wait_idle([this] { step_later(0); }, where + ": idle");
        return;
      case ScriptCommand::Kind::screen: {
        // Saving takes no machine time, so the loop goes straight on to the next command. On
        // failure nothing is scheduled, and playback ends here.
        std::string failure = save_screen_(*machine_, command.path);
        if (!failure.empty()) {
          machine_->request_stop(2, where + ": " + failure);
          return;
        }
        ++next_;
        break;
      }
    }
  }
  std::string end = script_.file_name + ": the key script ended while the program was still running";
  // The stop is requested only once the program settles, which lets it handle the last keys first.
  // An empty script arrives here on its first step. If the program never settles, the timeout
  // reports the same text with its own reason added.
  wait_idle([this, end] { machine_->request_stop(3, end); }, end);
}

}  // namespace host
