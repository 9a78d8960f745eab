// Host settings from environment variables.
#include <gtest/gtest.h>

#include <map>

#include "host/settings.h"

namespace {

using host::HostAbilities;
using host::VideoChoice;

// The map stands in for the process environment, so the variables set on the machine running the
// tests cannot change a result.
std::optional<host::HostSettings> parse(const std::map<std::string, std::string>& env, HostAbilities abilities,
                                        std::string& error) {
  return host::parse_settings(
      [&env](const char* name) -> const char* {
        // A missing name gives a null pointer and an empty value gives "", which the parser must
        // tell apart: QV_KEYS may be unset but not empty. The returned pointer refers to the map's
        // own string, which outlives the call.
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      abilities, error);
}

// Without a name the first ability leads to sdl, else the second to tty, else none. An empty
// QV_VIDEO counts as unset. A named choice is kept even when the host lacks the ability, as in the
// sdl row with {false, false}.
TEST(Settings, VideoChoiceNamedOrGuessed) {
  struct Case {
    std::map<std::string, std::string> env;
    HostAbilities host;
    VideoChoice expected;
    bool named;
  } cases[] = {
      {{}, {true, true}, VideoChoice::sdl, false},
      {{}, {false, true}, VideoChoice::tty, false},
      {{}, {false, false}, VideoChoice::none, false},
      {{{"QV_VIDEO", ""}}, {false, true}, VideoChoice::tty, false},
      {{{"QV_VIDEO", "sdl"}}, {false, false}, VideoChoice::sdl, true},
      {{{"QV_VIDEO", "tty"}}, {true, false}, VideoChoice::tty, true},
      {{{"QV_VIDEO", "none"}}, {true, true}, VideoChoice::none, true},
  };
  for (const Case& c : cases) {
    std::string error;
    auto s = parse(c.env, c.host, error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->video, c.expected);
    EXPECT_EQ(s->video_named, c.named);
  }
}

TEST(Settings, ClockKeysAndEnvironment) {
  std::string error;
  auto s = parse({{"QV_CLOCK", "virtual"}, {"QV_KEYS", "run.keys"}, {"BLASTER", "A220 I7 D1 T4"}, {"ULTRA16", "x"}}, {},
                 error);
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->clock_mode, machine::ClockMode::virtual_time);
  EXPECT_EQ(s->key_script_path, "run.keys");
  // The three fixed DOS variables come first, then the host's sound variables. Their values are
  // passed on unchecked: even "x" for ULTRA16 goes through.
  EXPECT_EQ(s->dos_environment, (std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\", "PROMPT=$P$G",
                                                          "BLASTER=A220 I7 D1 T4", "ULTRA16=x"}));
  auto d = parse({}, {}, error);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->clock_mode, machine::ClockMode::real);
  EXPECT_TRUE(d->key_script_path.empty());
}

// Names match by exact case, so "SDL" is refused although "sdl" is valid. Messages are compared
// whole.
TEST(Settings, MalformedValuesAreRefusedByName) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* error;
  } cases[] = {
      {{{"QV_VIDEO", "SDL"}}, "QV_VIDEO='SDL' is not one of sdl, tty, none"},
      {{{"QV_VIDEO", "x11"}}, "QV_VIDEO='x11' is not one of sdl, tty, none"},
      {{{"QV_CLOCK", "fast"}}, "QV_CLOCK='fast' is not one of real, virtual"},
      {{{"QV_KEYS", ""}}, "QV_KEYS is set but empty: name a key script file"},
      {{{"QV_WINDOW_SHOT", ""}}, "QV_WINDOW_SHOT is set but empty: name a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse(c.env, {}, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
