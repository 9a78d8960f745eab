// The ANSI art reader: colours, cursor movement, the held wrap at column
// 80, the end of the picture and the SAUCE record.
#include <gtest/gtest.h>

#include <string>

#include "tools/qvbuild/ansi.h"

namespace {

using qvbuild::parse_ansi;

// Builds a record of 128 bytes, the fixed size of SAUCE. The field lengths have to keep adding up
// to that: 7 + 35 + 20 + 20 + 8 + 4 + 2 + 4 + 4 + 1 + 23.
std::string sauce_record(int width, int height, int comments = 0) {
  std::string record = "SAUCE00";
  // Replacing the first characters in place keeps the field at 35 bytes, padded with spaces.
  record += std::string(35, ' ').replace(0, 5, "Title");
  record += std::string(20, ' ').replace(0, 6, "Artist");
  record += std::string(20, ' ');
  record += "19960301";
  record += std::string(4, '\0');  // file size, not used
  record += '\x01';                // character data
  record += '\x01';                // ANSI
  // Width and height are stored low byte first, so 80 becomes 50 00.
  record += static_cast<char>(width & 0xFF);
  record += static_cast<char>(width >> 8);
  record += static_cast<char>(height & 0xFF);
  record += static_cast<char>(height >> 8);
  record += std::string(4, '\0');
  record += static_cast<char>(comments);
  record += std::string(23, '\0');
  return record;
}

// Parses input that must give no fault. The check is not fatal, so the picture is returned either
// way and the caller's own checks still run.
qvbuild::AnsiArt parse_clean(const std::string& bytes) {
  qvbuild::Problems problems;
  qvbuild::AnsiArt art = parse_ansi(bytes, "t.ans", problems);
  EXPECT_FALSE(problems.any()) << problems.messages().front();
  return art;
}

// One colour sequence and the attribute byte it must leave in the first cell: blink in bit 7,
// background in bits 4 to 6, foreground in bits 0 to 3.
struct ColourCase {
  const char* name;
  const char* bytes;  // writes 'X' at row 0, column 0
  uint8_t attribute;
};

class AnsiColour : public testing::TestWithParam<ColourCase> {};

TEST_P(AnsiColour, GivesTheVgaAttribute) {
  qvbuild::AnsiArt art = parse_clean(GetParam().bytes);
  // Fatal, so that the cell is not read from a screen without rows.
  ASSERT_GE(art.screen.rows(), 1);
  EXPECT_EQ(art.screen.character(0, 0), 'X');
  EXPECT_EQ(art.screen.attribute(0, 0), GetParam().attribute);
}

// ANSI numbers red 1 and blue 4, VGA the other way round, so 31;44 gives foreground 4 on
// background 1, 14h. Reverse swaps the two halves: blue on grey would be 71h and becomes 17h. In
// default_colours, 39;49 bring back grey on black but leave bold on, hence 0Fh and not 07h.
INSTANTIATE_TEST_SUITE_P(Sgr, AnsiColour,
                         testing::Values(ColourCase{"default_is_light_grey", "X", 0x07},
                                         ColourCase{"red_on_blue_is_swapped_to_vga_order", "\x1b[31;44mX", 0x14},
                                         ColourCase{"bright_foreground", "\x1b[1;36mX", 0x0B},
                                         ColourCase{"blink_sets_bit_7", "\x1b[5;33;40mX", 0x86},
                                         ColourCase{"reset_clears_everything", "\x1b[1;5;31;42m\x1b[0mX", 0x07},
                                         ColourCase{"empty_parameter_resets", "\x1b[1;31m\x1b[mX", 0x07},
                                         ColourCase{"default_colours", "\x1b[1;31;44m\x1b[39;49mX", 0x0F},
                                         ColourCase{"reverse", "\x1b[7;34;47mX", 0x17},
                                         ColourCase{"bright_keeps_across_colour_changes", "\x1b[1m\x1b[32mX", 0x0A}),
                         [](const testing::TestParamInfo<ColourCase>& case_info) { return case_info.param.name; });

// Row and column count from 0, while the positions inside the escape sequences count from 1.
struct CursorCase {
  const char* name;
  std::string bytes;  // ends by writing 'X'
  int row, column;
};

class AnsiCursor : public testing::TestWithParam<CursorCase> {};

TEST_P(AnsiCursor, PutsTheCharacterWhereExpected) {
  const CursorCase& c = GetParam();
  qvbuild::AnsiArt art = parse_clean(c.bytes);
  ASSERT_GT(art.screen.rows(), c.row);
  EXPECT_EQ(art.screen.character(c.row, c.column), 'X');
}

// In down_then_back the cursor stands at column 4 after "abcd", goes down two rows and back three
// columns, and ends at row 2, column 1. The two cases with 80 dashes belong together: the wrap is
// held until another character is printed, so a CR LF after a full row leads to row 1 and not to
// row 2.
INSTANTIATE_TEST_SUITE_P(Moves, AnsiCursor,
                         testing::Values(CursorCase{"forward", "ab\x1b[5CX", 0, 7},
                                         CursorCase{"forward_stops_at_the_last_column", "\x1b[200CX", 0, 79},
                                         CursorCase{"down_then_back", "abcd\x1b[2B\x1b[3DX", 2, 1},
                                         CursorCase{"up_stops_at_the_top", "\r\n\x1b[9AX", 0, 0},
                                         CursorCase{"position_is_one_based", "\x1b[3;10HX", 2, 9},
                                         CursorCase{"save_and_restore", "ab\x1b[s\x1b[5;5Hzz\x1b[uX", 0, 2},
                                         CursorCase{"carriage_return_and_line_feed", "abc\r\nX", 1, 0},
                                         CursorCase{"eighty_first_character_wraps", std::string(80, '-') + "X", 1, 0},
                                         CursorCase{"full_row_then_crlf_does_not_skip_a_row",
                                                    std::string(80, '-') + "\r\nX", 1, 0},
                                         CursorCase{"clear_screen_homes", "abc\r\n\x1b[2JX", 0, 0}),
                         [](const testing::TestParamInfo<CursorCase>& case_info) { return case_info.param.name; });

// The row count is the larger of the last row written to and the SAUCE height: one row with height
// 4 gives 4, three rows with height 2 stay 3. In the Ctrl-Z case the literal is split because the
// b after \x1a would otherwise be read as another hex digit.
TEST(AnsiRows, CountToTheLastRowWrittenOrTheSauceHeight) {
  struct Case {
    std::string bytes;
    int rows;
  } cases[] = {
      {"", 0},
      {"a\r\nb", 2},
      {"a\r\n\r\n\r\n", 1},                          // trailing line ends write nothing
      {"a\x1b[5B", 1},                               // nor do cursor moves
      {"a\x1a" + sauce_record(80, 4), 4},            // SAUCE height is larger
      {"a\r\nb\r\nc\x1a" + sauce_record(80, 2), 3},  // the parser is the authority
      {"a\x1a"
       "b\r\nc\r\nd",
       1},  // Ctrl-Z ends the picture
  };
  for (const Case& c : cases) {
    qvbuild::AnsiArt art = parse_clean(c.bytes);
    EXPECT_EQ(art.screen.rows(), c.rows) << testing::PrintToString(c.bytes);
  }
}

// Cells the cursor jumps over keep 07h although a blue background is set. That background lasts
// across the line end: Y is bright red (0Ch) on blue (10h), 1Ch.
TEST(AnsiRows, UnwrittenCellsAreSpacesInLightGrey) {
  qvbuild::AnsiArt art = parse_clean("\x1b[44m\x1b[3CX\r\n\x1b[1;31mY");
  EXPECT_EQ(art.screen.character(0, 1), ' ');
  EXPECT_EQ(art.screen.attribute(0, 1), 0x07);
  EXPECT_EQ(art.screen.attribute(1, 79), 0x07);
  EXPECT_EQ(art.screen.attribute(1, 0), 0x1C);
}

// Erasing starts at the cursor, column 2, so the b before it stays. The erased cells take red as
// background, VGA 4, and keep the grey foreground: 47h.
TEST(AnsiRows, EraseToEndOfLineUsesTheCurrentBackground) {
  qvbuild::AnsiArt art = parse_clean("ab\x1b[41m\x1b[K");
  EXPECT_EQ(art.screen.character(0, 1), 'b');
  EXPECT_EQ(art.screen.attribute(0, 2), 0x47);
  EXPECT_EQ(art.screen.attribute(0, 79), 0x47);
}

// The names come back without their padding spaces. The last check ends in the bare word SAUCE,
// too short to be a record.
TEST(AnsiSauce, FieldsAreRead) {
  const std::string file = "x\x1a" + sauce_record(80, 25);
  qvbuild::Sauce sauce = qvbuild::read_sauce(file);
  ASSERT_TRUE(sauce.present);
  EXPECT_EQ(sauce.title, "Title");
  EXPECT_EQ(sauce.author, "Artist");
  EXPECT_EQ(sauce.width, 80);
  EXPECT_EQ(sauce.height, 25);
  EXPECT_FALSE(qvbuild::read_sauce("x\x1a"
                                   "SAUCE")
                   .present);
}

// The comment block is "COMNT" plus one line of 64 characters, matching the count of 1 in the
// record. Were it taken for picture text, column 2 would hold a C and not a space.
TEST(AnsiSauce, RecordAndCommentsAreNotPartOfThePictureWithoutCtrlZ) {
  const std::string comment = "COMNT" + std::string(64, 'c');
  qvbuild::AnsiArt art = parse_clean("ab" + comment + sauce_record(80, 1, 1));
  EXPECT_EQ(art.screen.rows(), 1);
  EXPECT_EQ(art.screen.character(0, 2), ' ');
}

TEST(AnsiFaults, NameTheFileAndWhere) {
  // In turn: an extended colour code, an unknown final letter, an escape without a bracket, and a
  // sequence cut off by the end of the input.
  const char* cases[] = {"\x1b[38;5;2mX", "\x1b[2X", "\x1bX", "ab\x1b[12"};
  for (const char* bytes : cases) {
    qvbuild::Problems problems;
    parse_ansi(bytes, "art/bad.ans", problems);
    ASSERT_TRUE(problems.any()) << testing::PrintToString(std::string(bytes));
    // Searching backwards from position 0 can match only there, so this tests that the message
    // begins with the file name and a byte position.
    EXPECT_EQ(problems.messages()[0].rfind("art/bad.ans: byte ", 0), 0u) << problems.messages()[0];
  }
}

// The position counts from 1, so this X would land in row index 400.
TEST(AnsiFaults, MoreRowsThanTheViewerHoldsIsAFault) {
  qvbuild::Problems problems;
  parse_ansi("\x1b[401;1HX", "big.ans", problems);
  EXPECT_TRUE(problems.any());
}

}  // namespace
