// The text screen as characters: code page 437 (and the magazine's own
// position-bar glyphs while its font is loaded) to Unicode, UTF-8 rows and
// ANSI colour for the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace machine {
class Machine;
}

namespace host {

// A copy of the text screen: rows x columns cells of character and
// attribute bytes, as in video memory.
struct TextScreen {
  int rows = 25;
  int columns = 80;
  std::vector<uint8_t> cells;  // 2 bytes a cell
  int cursor_row = 0;
  int cursor_column = 0;
  bool custom_glyphs = false;  // the ROM font is not loaded
  uint8_t character(int row, int column) const { return cells[size_t(row * columns + column) * 2]; }
  uint8_t attribute(int row, int column) const { return cells[size_t(row * columns + column) * 2 + 1]; }
};

// Reads the screen from B8000h; in a graphics mode the result has no rows.
TextScreen read_text_screen(machine::Machine& machine);

// The character a cell shows. B8h-C2h in the magazine's font are pieces of
// a thin bar and its end caps: they come out as the nearest block elements.
char32_t cell_to_unicode(uint8_t code, bool custom_glyphs);
void append_utf8(std::string& out, char32_t c);

// ANSI colour numbers (0-7) of the VGA's colours 0-7.
extern const uint8_t kVgaToAnsi[8];

enum class RowRange {
  all,            // every row (screen captures)
  up_to_content,  // up to the last non-blank row or the cursor row, as left at the DOS prompt
};

// UTF-8 rows, each ending in '\n', trailing blanks trimmed. In colour the
// rows carry ANSI SGR sequences (16 colours) and end with a reset; a blank
// cell on a coloured background is not trimmed then.
std::string format_text_screen(const TextScreen& screen, RowRange range, bool colour);

}  // namespace host
