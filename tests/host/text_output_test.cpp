// The text screen as UTF-8 rows and ANSI colour.
#include <gtest/gtest.h>

#include "host/text_output.h"

namespace {

// Each cell is two bytes, the character and then its attribute, hence the doubled size and the
// step of 2.
host::TextScreen blank_screen(int rows = 4, int columns = 10) {
  host::TextScreen s;
  s.rows = rows;
  s.columns = columns;
  s.cells.assign(size_t(rows * columns) * 2, 0);
  for (size_t i = 0; i < s.cells.size(); i += 2) {
    s.cells[i] = ' ';
    s.cells[i + 1] = 0x07;
  }
  return s;
}

// The text is raw code page bytes, one per cell. Nothing checks the bounds, so it must fit the
// screen.
void put(host::TextScreen& s, int row, int column, const std::string& text, uint8_t attribute = 0x07) {
  for (size_t i = 0; i < text.size(); ++i) {
    // On a ten-column screen row 2, column 3 starts at byte (2 * 10 + 3) * 2 = 46.
    size_t at = (size_t(row * s.columns + column) + i) * 2;
    s.cells[at] = uint8_t(text[i]);
    s.cells[at + 1] = attribute;
  }
}

TEST(TextOutput, CodePageAndTheBarGlyphs) {
  host::TextScreen s = blank_screen(1, 16);
  put(s, 0, 0, "A\xB0\xC4\xC9\xE1\xB8\xBB\xC0\xC1\xC2");
  s.custom_glyphs = false;
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::all, false), "A░─╔ß╕╗└┴┬\n");
  // With the magazine's font loaded B8h-C2h are pieces of its position bar.
  s.custom_glyphs = true;
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::all, false), "A░─╔ß▏▌█▕▎\n");
}

// Output runs to the last row with content or to the cursor's row, whichever is lower on the
// screen: with the cursor on row 4, two empty lines follow the "x". Trailing blanks are cut in
// both ranges.
TEST(TextOutput, RowsStopAtContentOrCursor) {
  host::TextScreen s = blank_screen(6, 10);
  put(s, 0, 0, "C:\\>dir  ");
  put(s, 2, 3, "x");
  s.cells[0 * 2] = 0;  // NUL shows as a blank
  s.cursor_row = 1;
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::up_to_content, false), " :\\>dir\n\n   x\n");
  s.cursor_row = 4;
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::up_to_content, false), " :\\>dir\n\n   x\n\n\n");
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::all, false), " :\\>dir\n\n   x\n\n\n\n");
}

// Attribute 0x1E splits into foreground E, code 93, and background 1, code 44.
TEST(TextOutput, AnsiColoursKeepColouredBlanks) {
  host::TextScreen s = blank_screen(3, 6);
  put(s, 0, 0, "Hi", 0x1E);  // yellow on blue
  put(s, 0, 2, "  ", 0x1E);  // blue blanks stay
  put(s, 1, 0, "ok", 0x04);  // red on black
  s.cursor_row = 0;
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::up_to_content, true),
            "\x1b[0;93;44mHi  \x1b[0m\n"
            "\x1b[0;31;40mok\x1b[0m\n");
  // Without colour the blue blanks are invisible, so they are trimmed like any others.
  EXPECT_EQ(host::format_text_screen(s, host::RowRange::up_to_content, false), "Hi\nok\n");
}

}  // namespace
