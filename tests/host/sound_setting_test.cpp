// QV_SOUND: the card the virtual PC gets, the settings refused before the
// machine starts, and the DOS environment the card's installer would leave.
#include "host/sound_card.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A null value, meaning the variable is unset, gives the same card as "sb16". Ports are read as
// hexadecimal without a prefix and in either case, while irq is decimal: "port=240,irq=10" gives
// 0x240 and 10. A setting replaces just its own default, and the order is free.
TEST(SoundSetting, KindsAndTheirJumpers) {
  struct Case {
    const char* value;
    SoundCardKind kind;
    int port, irq, dma, hdma;  // hdma only compared for sb16
  };
  const Case cases[] = {
      {nullptr, SoundCardKind::sb16, 0x220, 5, 1, 5},
      {"sb", SoundCardKind::sb, 0x220, 7, 1, 0},
      {"sbpro", SoundCardKind::sbpro, 0x220, 5, 1, 0},
      {"sb16", SoundCardKind::sb16, 0x220, 5, 1, 5},
      {"pas", SoundCardKind::pas, 0x388, 10, 5, 0},
      {"gus", SoundCardKind::gus, 0x240, 11, 1, 0},
      {"gusmax", SoundCardKind::gusmax, 0x240, 11, 1, 0},
      {"sb16,port=240,irq=10,dma=3,hdma=7", SoundCardKind::sb16, 0x240, 10, 3, 7},
      {"sb16,hdma=6,irq=7", SoundCardKind::sb16, 0x220, 7, 1, 6},
      {"sb,port=2A0", SoundCardKind::sb, 0x2A0, 7, 1, 0},
      {"sbpro,dma=0", SoundCardKind::sbpro, 0x220, 5, 0, 0},
      {"pas,port=28c,dma=7", SoundCardKind::pas, 0x28C, 10, 7, 0},
      {"gus,port=260,irq=5,dma=6", SoundCardKind::gus, 0x260, 5, 6, 0},
      {"sb,irq=2", SoundCardKind::sb, 0x220, 2, 1, 0},
  };
  for (const Case& c : cases) {
    // The unset case needs a printable name, since a null char pointer must not be streamed into
    // the failure messages.
    const char* what = c.value ? c.value : "(unset)";
    std::string error;
    std::optional<SoundCardSetting> s = parse_sound_setting(c.value, error);
    ASSERT_TRUE(s) << what << ": " << error;
    EXPECT_EQ(s->kind, c.kind) << what;
    EXPECT_EQ(s->port, c.port) << what;
    EXPECT_EQ(s->irq, c.irq) << what;
    EXPECT_EQ(s->dma, c.dma) << what;
    if (c.kind == SoundCardKind::sb16) {
      EXPECT_EQ(s->hdma, c.hdma) << what;
    }
    EXPECT_TRUE(error.empty()) << what;
  }
  std::string error;
  // "none" stands outside the table because it has no port, irq or dma to compare.
  EXPECT_EQ(parse_sound_setting("none", error)->kind, SoundCardKind::none);
}

// Numbers must fill the whole value, with no sign, space or trailing character; "22O" ends in a
// letter. Port 1000220 would become 220 if cut to 16 bits, so its range has to be judged on the
// full number. Some limits depend on the card: dma=7 is valid for pas but refused for sb.
TEST(SoundSetting, MalformedValuesAreRefusedWithAReason) {
  struct Case {
    // A std::string, because the rows with thousands of characters are built at run time.
    std::string value;
    const char* names;  // part of the message
  };
  const Case cases[] = {
      {"", "set but empty"},
      {"sb17", "unknown card 'sb17'"},
      {"SB16", "unknown card"},
      {" sb16", "unknown card"},
      {",port=220", "unknown card ''"},
      {"none,port=220", "'none' takes no settings"},
      {"sb16,", "unknown setting ''"},
      {"sb16,volume=3", "unknown setting 'volume'"},
      {"sb16,PORT=220", "unknown setting 'PORT'"},
      {"sb16,port", "bad value in 'port'"},
      {"sb16,port=", "bad value in 'port='"},
      {"sb16,port=22O", "bad value"},
      {"sb16,port=xyz", "bad value"},
      {"sb16,port=-220", "bad value"},
      {"sb16,port=0FF", "bad value"},
      {"sb16,port=400", "bad value"},
      {"sb16,port=1000220", "bad value"},
      {"sb16,irq=1", "bad value"},
      {"sb16,irq=16", "bad value"},
      {"sb16,irq=5x", "bad value"},
      {"sb16,irq= 5", "bad value"},
      {"sb16,irq=+5", "bad value"},
      {"sb16,port= 220", "bad value"},
      {"sb16,irq=5=5", "bad value"},
      {"sb16,dma=4", "bad value"},
      {"sb16,dma=8", "bad value"},
      // The DSP's 8-bit channel is one of 0 to 3.
      {"sb16,dma=5", "bad value"},
      {"sb,dma=7", "bad value"},
      {"sb16,hdma=4", "bad value"},
      {"sb16,hdma=8", "bad value"},
      {"sbpro,hdma=5", "bad value"},
      {"gus,hdma=5", "bad value"},
      {"sb16,irq=" + std::string(5000, '9'), "bad value"},
      {"sb16" + std::string(3000, ','), "unknown setting ''"},
      // Which of two values is meant cannot be told.
      {"sb16,irq=7,irq=5", "'irq' is given twice"},
      {"sb16,port=220,dma=1,port=240", "'port' is given twice"},
      {"sb16,hdma=5,hdma=5", "'hdma' is given twice"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The value is cut to 40 characters so that a failing long row does not flood the log.
    EXPECT_FALSE(parse_sound_setting(c.value.c_str(), error)) << c.value.substr(0, 40);
    // Each refusal starts with the variable's name, whatever the reason that follows.
    EXPECT_EQ(error.rfind("QV_SOUND: ", 0), 0u) << error.substr(0, 80);
    EXPECT_NE(error.find(c.names), std::string::npos) << c.value.substr(0, 40) << " -> " << error.substr(0, 80);
  }
}

// The last three arguments are the host's own variables: null means unset, while "" means set to
// nothing. A setting that fails to parse is recorded as a failure and yields an empty list, so the
// empty optional is never dereferenced. ASSERT_TRUE cannot be used here, as it needs a function
// returning void.
std::vector<std::string> environment_of(const char* qv_sound, const char* blaster = nullptr,
                                        const char* ultrasnd = nullptr, const char* ultra16 = nullptr) {
  std::string error;
  std::optional<SoundCardSetting> s = parse_sound_setting(qv_sound, error);
  EXPECT_TRUE(s) << error;
  return s ? sound_environment(*s, blaster, ultrasnd, ultra16) : std::vector<std::string>{};
}

TEST(SoundSetting, InstallersEnvironmentWhenTheHostSetsNone) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(environment_of("none"), Lines{});
  EXPECT_EQ(environment_of("sb"), Lines{"BLASTER=A220 I7 D1 T1"});
  EXPECT_EQ(environment_of("sbpro"), Lines{"BLASTER=A220 I5 D1 T3"});
  EXPECT_EQ(environment_of("sb16"), Lines{"BLASTER=A220 I5 D1 H5 P330 T6"});
  // The line follows the chosen jumpers and not the defaults. The port is written in hexadecimal
  // and the irq in decimal, so 0x240 and 10 become A240 and I10.
  EXPECT_EQ(environment_of("sb16,port=240,irq=10,dma=3,hdma=7"), Lines{"BLASTER=A240 I10 D3 H7 P330 T6"});
  // The card's own driver is its environment; it writes no variable.
  EXPECT_EQ(environment_of("pas"), Lines{});
  EXPECT_EQ(environment_of("gus"), Lines{"ULTRASND=240,1,1,11,11"});
  // ULTRASND repeats the dma and the irq, giving 5,5,7,7. The first ULTRA16 field is the port plus
  // 10C hexadecimal: 260 becomes 36C. The outer parentheses keep the comma inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(environment_of("gusmax,port=260,dma=5,irq=7"), (Lines{"ULTRASND=260,5,5,7,7", "ULTRA16=36C,5,5,7,0"}));
}

// Any variable the host sets replaces the installer's lines altogether:
// the user's machine is described by the user.
TEST(SoundSetting, HostVariablesWinAsTheyAre) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(environment_of("sb16", "A240 I7 D3 T4"), Lines{"BLASTER=A240 I7 D3 T4"});
  EXPECT_EQ(environment_of("gus", nullptr, "250,3,3,5,5"), Lines{"ULTRASND=250,3,3,5,5"});
  // One host variable is enough to drop both generated lines: no ULTRASND is added beside the
  // host's ULTRA16.
  EXPECT_EQ(environment_of("gusmax", nullptr, nullptr, "35C,1,1,11,0"), Lines{"ULTRA16=35C,1,1,11,0"});
  // Host variables are passed on even when they do not belong to the chosen card, in the fixed
  // order BLASTER, ULTRASND, ULTRA16.
  EXPECT_EQ(environment_of("sb", "a220 i5 d1", "240,1,1,11,7", "34C,1,1,11,0"),
            (Lines{"BLASTER=a220 i5 d1", "ULTRASND=240,1,1,11,7", "ULTRA16=34C,1,1,11,0"}));
  // Set but empty still counts as set.
  EXPECT_EQ(environment_of("sb16", ""), Lines{"BLASTER="});
  // With no card at all the host's line still goes through.
  EXPECT_EQ(environment_of("none", "A220 I5 D1 T3"), Lines{"BLASTER=A220 I5 D1 T3"});
}

}  // namespace
