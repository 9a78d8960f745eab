// Key names, durations and the key script parser.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/key_script.h"
#include "host/runner.h"
#include "tests/support/host_refusal.h"

namespace {

using host::KeyStroke;
using host::ScriptCommand;
using machine::kMillisecond;
using machine::kSecond;

// The defaults describe a plain key without modifiers. Since the flags are positional, Ctrl+Q has
// to spell out the two before ctrl: stroke(0x10, false, false, true).
KeyStroke stroke(uint8_t make_code, bool extended = false, bool shift = false, bool ctrl = false, bool alt = false) {
  return KeyStroke{make_code, extended, shift, ctrl, alt};
}

// A lone letter's case decides shift: "a" has none, "Q" has it. After a modifier case no longer
// counts, so "Ctrl+Q" and "ctrl+q" give the same stroke. "?" and "/" share make code 0x35 and
// differ only in shift.
TEST(KeyNames, NamesGiveMakeCodesAndModifiers) {
  struct Case {
    const char* name;
    KeyStroke expected;
  } cases[] = {
      {"Esc", stroke(0x01)},
      {"esc", stroke(0x01)},
      {"Enter", stroke(0x1C)},
      {"Up", stroke(0x48, true)},
      {"PgDn", stroke(0x51, true)},
      {"Home", stroke(0x47, true)},
      {"Del", stroke(0x53, true)},
      {"Backspace", stroke(0x0E)},
      {"Space", stroke(0x39)},
      {"F1", stroke(0x3B)},
      {"F10", stroke(0x44)},
      {"F11", stroke(0x57)},
      {"F12", stroke(0x58)},
      {"a", stroke(0x1E)},
      {"Q", stroke(0x10, false, true)},
      {"?", stroke(0x35, false, true)},
      {"/", stroke(0x35)},
      {"1", stroke(0x02)},
      {"+", stroke(0x0D, false, true)},
      {"Ctrl+Q", stroke(0x10, false, false, true)},
      {"ctrl+q", stroke(0x10, false, false, true)},
      {"Alt+X", stroke(0x2D, false, false, false, true)},
      {"Shift+Tab", stroke(0x0F, false, true)},
      {"Ctrl+Alt+Del", stroke(0x53, true, false, true, true)},
      {"Alt+F4", stroke(0x3E, false, false, false, true)},
  };
  for (const Case& c : cases) {
    std::optional<KeyStroke> key = host::parse_key_name(c.name);
    // The assertion ends the test on an empty result, before the next line dereferences it.
    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ(*key, c.expected) << c.name;
  }
}

// Near misses count as unknown: F01 is not F1, and a modifier needs a valid key after it. "\xe9"
// is a lone byte outside ASCII, which must be refused like the rest.
TEST(KeyNames, UnknownNamesAreRefused) {
  for (const char* name : {"", "F0", "F13", "F01", "Escc", "Hyper+A", "Ctrl+", "Ctrl+Nothing", "\xe9"})
    EXPECT_FALSE(host::parse_key_name(name)) << name;
}

// The longest duration is one day: 86400s passes and 86401s does not. The twenty-digit value is
// beyond 64 bits, so it must be refused rather than wrap to a small number. A unit is required,
// and zero is valid.
TEST(Durations, UnitsAndLimits) {
  struct Case {
    const char* text;
    std::optional<machine::Nanos> expected;
  } cases[] = {
      {"250ms", 250 * kMillisecond},
      {"2s", 2 * kSecond},
      {"1.5s", 1500 * kMillisecond},
      {"0.001s", kMillisecond},
      {"100us", 100 * machine::kMicrosecond},
      {"0ms", 0},
      {"86400s", 86400 * kSecond},
      {"86401s", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"250", std::nullopt},
      {"ms", std::nullopt},
      {"-1s", std::nullopt},
      {"2 s", std::nullopt},
      {"2m", std::nullopt},
      {".s", std::nullopt},
  };
  // Both sides are optionals, so a refused text equals std::nullopt and needs no separate check.
  for (const Case& c : cases) EXPECT_EQ(host::parse_duration(c.text), c.expected) << c.text;
}

// Eight lines give six commands, because the comment and the empty line produce none. The text
// also covers a CRLF ending, leading spaces, a command in capitals and an upper-case file
// extension.
TEST(KeyScriptParser, ReadsEveryCommand) {
  std::string error;
  std::optional<host::KeyScript> script = host::parse_key_script(
      "# reach the menu\r\n"
      "\n"
      "   idle\n"
      "key Down Down Enter\n"
      "type Hi there\n"
      "WAIT 250ms\n"
      "screen out/menu.txt\n"
      "screen shot.PNG\n",
      "a.keys", error);
  ASSERT_TRUE(script) << error;
  // The size is asserted first because the checks below index up to c[5].
  ASSERT_EQ(script->commands.size(), 6u);
  const auto& c = script->commands;
  EXPECT_EQ(c[0].kind, ScriptCommand::Kind::idle);
  EXPECT_EQ(c[0].line, 3);
  EXPECT_EQ(c[1].kind, ScriptCommand::Kind::keys);
  // One key line stays one command and holds its strokes in the order written. Down is an extended
  // key, Enter here is not.
  EXPECT_EQ(c[1].keys, (std::vector<KeyStroke>{stroke(0x50, true), stroke(0x50, true), stroke(0x1C)}));
  EXPECT_EQ(c[2].kind, ScriptCommand::Kind::type);
  ASSERT_EQ(c[2].keys.size(), 8u);  // "Hi there"
  // The capital H carries shift, and the space at index 2 is a stroke of its own, 0x39.
  EXPECT_EQ(c[2].keys[0], stroke(0x23, false, true));
  EXPECT_EQ(c[2].keys[2], stroke(0x39));
  EXPECT_EQ(c[3].kind, ScriptCommand::Kind::wait);
  EXPECT_EQ(c[3].duration, 250 * kMillisecond);
  EXPECT_EQ(c[4].path, "out/menu.txt");
  // The extension is matched without regard to case, but the path keeps the spelling of the
  // script.
  EXPECT_EQ(c[5].path, "shot.PNG");
  EXPECT_EQ(c[5].line, 8);
}

TEST(KeyScriptParser, ErrorsNameFileAndLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"idle\njump\n", "s.keys:2: unknown command 'jump'"},
      {"key Esc Bogus\n", "s.keys:1: unknown key name 'Bogus'"},
      {"key\n", "s.keys:1: key needs at least one key name"},
      {"\n\nwait 10\n", "s.keys:3: bad duration '10'"},
      {"wait\n", "s.keys:1: wait needs one duration"},
      {"wait 1s 2s\n", "s.keys:1: wait needs one duration"},
      {"idle now\n", "s.keys:1: idle takes no argument"},
      {"type\n", "s.keys:1: type needs some text"},
      {"type caf\xc3\xa9\n", "s.keys:1: cannot type the character '\\xC3'"},
      {"screen\n", "s.keys:1: screen needs a file name"},
      {"screen shot.jpg\n", "s.keys:1: screen file 'shot.jpg' must end in .txt, .png or .bin"},
      // Quoted script text never carries control bytes into a message.
      {"jump\x1b[2J\n", "s.keys:1: unknown command 'jump\\x1B[2J'"},
      {"idle\r\nwa\x07it 1s\n", "s.keys:2: unknown command 'wa\\x07it'"},
      {"key Esc\x1b]0;x\n", "s.keys:1: unknown key name 'Esc\\x1B]0;x'"},
      {"screen a\x1b.jpg\n", "s.keys:1: screen file 'a\\x1B.jpg' must end"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(host::parse_key_script(c.text, "s.keys", error)) << c.text;
    // rfind with position 0 tests for a prefix. This lets the 'a\x1B.jpg' row stop at "must end"
    // without repeating the list of extensions.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error;
  }
}

TEST(KeyScriptParser, MissingFileIsAnError) {
  std::string error;
  EXPECT_FALSE(host::load_key_script("/nonexistent/dir/x.keys", error));
  EXPECT_NE(error.find("/nonexistent/dir/x.keys"), std::string::npos);
}

// A directory reads as nothing at all: it would run as an empty script.
TEST(KeyScriptParser, DirectoryIsNoKeyScript) {
  std::string error;
  EXPECT_FALSE(host::load_key_script("/tmp", error));
  EXPECT_EQ(error, "/tmp: is a directory, not a key script");

  // A run with it ends before its program starts, with the host's error
  // status, and so do both programs.
  host::HostSettings settings;
  settings.video_named = true;
  settings.key_script_path = "/tmp";
  // The whole error output is compared: the loader's message from above, with the program name in
  // front and one newline behind.
  EXPECT_EQ(runner_refusal(settings), "test: /tmp: is a directory, not a key script\n");
  expect_both_programs_refuse("QV_KEYS=/tmp QV_VIDEO=none", "/tmp: is a directory, not a key script");
}

}  // namespace
