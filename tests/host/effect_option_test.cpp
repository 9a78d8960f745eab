// qvplay's --effect values: what each setting gives and what is refused.
#include "host/effect_option.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Settings may come in any order after the path. Those left out fall back to 8363 Hz, pan 7, time
// 0 and signed data, as the bare "boom.raw" row shows.
TEST(EffectOption, SettingsAndDefaults) {
  struct Case {
    const char* value;
    const char* path;
    uint16_t rate_hz;
    // placement is what effect_placement() makes of the pan: the pan in the upper four bits with
    // the lower four zero, so pan 12 gives 0xC0 and 15 gives 0xF0.
    uint8_t pan, placement;
    double at_seconds;
    bool unsigned_data;
  } cases[] = {
      {"boom.raw", "boom.raw", 8363, 7, 0x70, 0, false},
      {"boom.raw,rate=11025,pan=12,at=1.5", "boom.raw", 11025, 12, 0xC0, 1.5, false},
      {"/tmp/a b.raw,pan=0,rate=65535,unsigned", "/tmp/a b.raw", 65535, 0, 0x00, 0, true},
      {"x,pan=15,at=0,rate=1", "x", 1, 15, 0xF0, 0, false},
      {"x,at=1800", "x", 8363, 7, 0x70, 1800, false},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<EffectOption> e = parse_effect_option(c.value, error);
    ASSERT_TRUE(e) << c.value << ": " << error;
    EXPECT_EQ(e->path, c.path) << c.value;
    EXPECT_EQ(e->rate_hz, c.rate_hz) << c.value;
    EXPECT_EQ(e->pan, c.pan) << c.value;
    EXPECT_EQ(effect_placement(*e), c.placement) << c.value;
    // Exact comparison of doubles holds here because 0, 1.5 and 1800 have exact binary forms.
    EXPECT_EQ(e->at_seconds, c.at_seconds) << c.value;
    EXPECT_EQ(e->unsigned_data, c.unsigned_data) << c.value;
  }
}

// The numeric rows sit just outside the ranges: rate takes 1 to 65535, pan 0 to 15 and at 0 to
// 1800. at=1e3 is refused for its exponent, though 1000 is in range.
TEST(EffectOption, MalformedValuesAreRefusedByName) {
  struct Case {
    const char* value;
    const char* names;  // the message says this
  } cases[] = {
      {"", "no file"},
      {",rate=100", "no file"},
      {"x,rate=0", "rate"},
      {"x,rate=65536", "rate"},
      {"x,rate=-5", "rate"},
      {"x,rate=12.5", "rate"},
      {"x,rate=", "rate"},
      {"x,pan=16", "pan"},
      {"x,pan= 3", "pan"},
      {"x,at=-1", "at"},
      {"x,at=1e3", "at"},
      {"x,at=nan", "at"},
      {"x,at=1801", "at"},
      {"x,at=2s", "at"},
      {"x,volume=3", "unknown setting 'volume=3'"},
      {"x,unsigned=1", "unknown setting"},
      {"x,", "unknown setting ''"},
      {"x,pan=3,pan=9", "'pan' is given twice"},
      {"x,unsigned,rate=100,unsigned", "'unsigned' is given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(parse_effect_option(c.value, error)) << c.value;
    EXPECT_NE(error.find(c.names), std::string::npos) << c.value << ": " << error;
  }
}

}  // namespace
