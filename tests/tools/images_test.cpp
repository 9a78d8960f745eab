// The built-in screens and the screen font against the layout the program
// draws over them: the committed sources pass, and each broken rule is caught.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tools/qvbuild/ansi.h"
#include "tools/qvbuild/catalogue.h"
#include "tools/qvbuild/font.h"
#include "tools/qvbuild/images.h"

namespace {

// Checks the screen images and font source under QV_SOURCE_DIR against the rules in the qvbuild
// checkers. Each test parses a source afresh into its own object, then either expects no problem
// from the checker or spoils that copy and expects a complaint. The loaders use EXPECT for parse
// problems, so a bad source is recorded as a failure and the test still goes on with whatever was
// parsed.
std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

qvbuild::ScreenText load_image(const char* name) {
  qvbuild::Problems problems;
  qvbuild::ScreenText screen =
      qvbuild::parse_ansi(read_source(std::string("data/images/") + name), name, problems).screen;
  EXPECT_FALSE(problems.any());
  return screen;
}

qvbuild::Catalogue issue_three() { return qvbuild::placeholder_catalogue(); }

// Holds only what the menu check itself reports, since load_image collects parse problems in a
// list of its own.
std::vector<std::string> menu_problems(const qvbuild::ScreenText& menu) {
  qvbuild::Problems problems;
  qvbuild::check_menu_image(menu, issue_three(), "menu.ans", problems);
  return problems.messages();
}

TEST(BuiltinImages, CommittedImagesMeetTheirLayout) {
  qvbuild::Problems problems;
  qvbuild::check_title_image(load_image("title.ans"), "title.ans", problems);
  qvbuild::check_menu_image(load_image("menu.ans"), issue_three(), "menu.ans", problems);
  qvbuild::check_exit_image(load_image("exit.ans"), "exit.ans", problems);
  qvbuild::check_help_image(load_image("help.ans"), "help.ans", problems);
  // Each message becomes a failure of its own, so one run shows every broken rule in all four
  // images.
  for (const std::string& message : problems.messages()) ADD_FAILURE() << message;
}

// One way to spoil the menu. The name also becomes the suffix of the test name, so it has to be
// unique and made of letters, digits and underscores. The expected text is a fragment to look for,
// not a whole message.
struct MenuBreak {
  const char* name;
  std::function<void(qvbuild::ScreenText&)> change;
  const char* expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const MenuBreak& b, std::ostream* os) { *os << b.name; }

class MenuLayout : public testing::TestWithParam<MenuBreak> {};

// One change may break several rules at once, so a single matching message is enough. The ASSERT
// comes first because the failure output below reads messages[0].
TEST_P(MenuLayout, BrokenRuleIsReported) {
  qvbuild::ScreenText menu = load_image("menu.ans");
  GetParam().change(menu);
  const std::vector<std::string> messages = menu_problems(menu);
  ASSERT_FALSE(messages.empty());
  bool found = false;
  for (const std::string& message : messages) found = found || message.find(GetParam().expected) != std::string::npos;
  EXPECT_TRUE(found) << messages[0];
}

// Cells are set by row, column, character and colour attribute, with rows and columns counted from
// 0. In the attribute the low four bits are the foreground and the next ones the background.
INSTANTIATE_TEST_SUITE_P(
    Menu, MenuLayout,
    testing::Values(MenuBreak{"left_cap_moved",
                              [](auto& m) {
                                // Blanking the old cell and drawing the cap one column to the left
                                // leaves the glyph on the row, so only its place is wrong.
                                m.set(22, 67, ' ', 0x07);
                                m.set(22, 66, 0xC1, 0x09);
                              },
                              "row 22 column"},
                    MenuBreak{"right_cap_dim", [](auto& m) { m.set(22, 78, 0xC2, 0x01); }, "right cap"},
                    MenuBreak{"title_field_drawn_on", [](auto& m) { m.set(22, 40, 0xDB, 0x01); }, "title field"},
                    MenuBreak{"author_field_drawn_on", [](auto& m) { m.set(22, 50, 'x', 0x07); }, "author field"},
                    MenuBreak{"bar_cells_drawn_on", [](auto& m) { m.set(22, 72, 0xC0, 0x01); }, "position bar piece"},
                    MenuBreak{"separator_missing", [](auto& m) { m.set(22, 41, ' ', 0x07); }, "column 41"},
                    MenuBreak{"work_area_not_empty", [](auto& m) { m.set(12, 30, '*', 0x07); }, "work area"},
                    MenuBreak{"banner_date_wrong",
                              [](auto& m) {
                                m.set(2, 0, ' ', 0x07);
                                // Every 9 on the row becomes an 8, which makes 1996 read 1886.
                                for (int c = 0; c < 80; ++c)
                                  if (m.character(2, c) == '9') m.set(2, c, '8', 0x07);
                              },
                              "March 1996"},
                    MenuBreak{"banner_text_coloured",
                              [](auto& m) {
                                // The same letter is written back with another attribute, so only
                                // the colour can set off the message.
                                for (int c = 0; c < 80; ++c)
                                  if (m.character(2, c) == 'Q') m.set(2, c, 'Q', 0x0F);
                              },
                              "Quiverlight"},
                    MenuBreak{"band_not_blue", [](auto& m) { m.set(23, 10, 0xDB, 0x04); }, "blue block graphics"},
                    MenuBreak{"too_few_rows", [](auto& m) { m.resize(24); }, "needs exactly 25"}),
    [](const testing::TestParamInfo<MenuBreak>& case_info) { return case_info.param.name; });

// These cases only ask that some problem is reported, not which one. The case name in the output
// tells which change went unnoticed.
TEST(HelpImage, TextsAndColoursAreChecked) {
  struct Case {
    const char* name;
    std::function<void(qvbuild::ScreenText&)> change;
  } cases[] = {
      {"description_text", [](auto& h) { h.set(9, 79, 'S', 0x09); }},
      {"slash_in_description_not_dark", [](auto& h) { h.set(7, 64, '/', 0x09); }},
      {"key_separator_not_dark", [](auto& h) { h.set(7, 1, '/', 0x09); }},
      {"leader_broken", [](auto& h) { h.set(8, 20, ' ', 0x07); }},
      {"title_word_moved", [](auto& h) { h.set(2, 1, 0xB1, 0x09); }},
      {"blue_background", [](auto& h) { h.set(5, 0, ' ', 0x17); }},
      {"third_gap_in_band", [](auto& h) { h.set(0, 40, ' ', 0x07); }},
  };
  for (const Case& c : cases) {
    // Loading again for each case keeps one change from hiding behind the last.
    qvbuild::ScreenText help = load_image("help.ans");
    c.change(help);
    qvbuild::Problems problems;
    qvbuild::check_help_image(help, "help.ans", problems);
    EXPECT_TRUE(problems.any()) << c.name;
  }
}

qvbuild::Font committed_font() {
  qvbuild::Problems problems;
  qvbuild::Font font = qvbuild::parse_font(read_source("data/font/screen_font.txt"), "screen_font.txt", problems);
  EXPECT_FALSE(problems.any());
  return font;
}

TEST(ScreenFont, BarGlyphsHaveTheirExactShapes) {
  const qvbuild::Font font = committed_font();
  // The font is a flat array with 16 rows of one byte to a glyph, so row r of a glyph sits at code
  // * 16 + r.
  auto row = [&](int code, int r) { return font[code * 16 + r]; };
  for (int pixels = 1; pixels <= 7; ++pixels) {
    // Codes 0xB8 to 0xBE are the bar pieces with 1 to 7 pixels lit.
    const int code = 0xB7 + pixels;
    for (int r = 0; r < 16; ++r) {
      // The shift brings ones into the byte from its high end. With 3 pixels, 0xFF00 >> 3 is
      // 0x1FE0 and its low byte is 0xE0, three lit pixels.
      const int expected = (r == 7 || r == 8) ? (0xFF00 >> pixels) & 0xFF : 0;
      EXPECT_EQ(row(code, r), expected) << "glyph " << std::hex << code << " row " << std::dec << r;
    }
  }
  for (int r = 0; r < 16; ++r) {
    // The bar is two rows thick, and the caps reach from row 5 to row 9 around it.
    const bool bar_row = r == 7 || r == 8;
    const bool cap_row = r >= 5 && r <= 9;
    EXPECT_EQ(row(0xBF, r), bar_row ? 0xFF : 0) << r;
    EXPECT_EQ(row(0xC0, r), bar_row ? 0xFF : 0) << r;
    EXPECT_EQ(row(0xC1, r), cap_row ? 0x01 : 0) << r;
    EXPECT_EQ(row(0xC2, r), cap_row ? 0xC0 : 0) << r;
  }
  qvbuild::Problems problems;
  qvbuild::check_font(font, "screen_font.txt", problems);
  EXPECT_FALSE(problems.any());
}

TEST(ScreenFont, ChangedFixedGlyphIsReported) {
  for (int code : {0xBB, 0xC1, 0xB1, 0xDF, 0x18}) {
    qvbuild::Font font = committed_font();
    // An exclusive or changes the row whatever it held, so this works for glyphs with the pixel
    // lit or dark.
    font[code * 16 + 8] ^= 0x10;
    qvbuild::Problems problems;
    qvbuild::check_font(font, "screen_font.txt", problems);
    EXPECT_TRUE(problems.any()) << std::hex << code;
  }
}

TEST(ScreenFont, SourceFaultsNameTheLine) {
  std::string glyph = "glyph 41  A\n";
  for (int r = 0; r < 16; ++r) glyph += r == 3 ? "..##..\n" : "........\n";
  qvbuild::Problems problems;
  qvbuild::parse_font("; only one glyph\n" + glyph + glyph, "f.txt", problems);
  const auto& messages = problems.messages();
  auto has = [&](const std::string& text) {
    for (const std::string& m : messages)
      if (m.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("f.txt:6: a pixel row is 8 characters"));
  EXPECT_TRUE(has("f.txt:19: glyph 41h is defined twice"));
  EXPECT_TRUE(has("f.txt: glyph 00h is missing"));
  // A glyph with a faulty row still counts as defined, so one mistake does not bring a second
  // message.
  EXPECT_FALSE(has("glyph 41h is missing"));
}

}  // namespace
