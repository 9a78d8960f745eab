// Text screen to UTF-8 rows with optional ANSI colour.
#include "host/text_output.h"

#include "machine/cp437.h"
#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/vga.h"

namespace host {

// Turns the emulated text page into UTF-8 lines for a terminal or a capture. read_text_screen
// copies the cells and cursor out of the machine once, and format_text_screen then works from that
// copy alone, trimming blanks before it passes each remaining cell through cell_to_unicode and
// append_utf8. Colours go through this table because VGA keeps blue in bit 0 and red in bit 2,
// while ANSI has them the other way round.
const uint8_t kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

namespace {

// B8h-BEh: a bar one to seven pixels long from the left; BFh, C0h: the full
// bar; C1h: left end cap (rightmost column); C2h: right end cap (two
// leftmost columns).
constexpr char32_t kCustomGlyphs[11] = {
    U'\u258F', U'\u258E', U'\u258D', U'\u258C', U'\u258B', U'\u258A',
    U'\u2589', U'\u2588', U'\u2588', U'\u2595', U'\u258E',
};

bool blank_char(uint8_t c) { return c == 0x00 || c == 0x20; }

// In colour, a space on a non-black background is visible and so counts as content: attribute 17h
// keeps the cell, 07h does not.
bool blank_cell(const TextScreen& s, int row, int column, bool colour) {
  if (!blank_char(s.character(row, column))) return false;
  return !colour || (s.attribute(row, column) & 0x70) == 0;
}

void append_sgr(std::string& out, uint8_t attribute) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  // Attribute 1Eh gives foreground 14, so 90 + 3 = 93, and background 1, so 44. Bit 7 is masked
  // off and has no effect.
  out += std::to_string(fg >= 8 ? 90 + kVgaToAnsi[fg - 8] : 30 + kVgaToAnsi[fg]);
  out += ';';
  out += std::to_string(40 + kVgaToAnsi[bg]);
  out += 'm';
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2588 comes out as E2 96 88.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

char32_t cell_to_unicode(uint8_t code, bool custom_glyphs) {
  // The bounds span exactly the eleven entries of kCustomGlyphs, so change them together.
  if (custom_glyphs && code >= 0xB8 && code <= 0xC2) return kCustomGlyphs[code - 0xB8];
  // NUL shows as a blank cell, not as a control character.
  if (code == 0) return U' ';
  return machine::cp437_to_unicode[code];
}

TextScreen read_text_screen(machine::Machine& machine) {
  machine::Vga& vga = machine.vga();
  TextScreen screen;
  if (!vga.text_mode()) {
    // Overrides the default of 25, so that formatting never indexes the empty cell vector.
    screen.rows = 0;
    return screen;
  }
  screen.rows = vga.text_rows();
  screen.columns = vga.text_columns();
  screen.cursor_row = vga.cursor_row();
  screen.cursor_column = vga.cursor_column();
  screen.custom_glyphs = !vga.rom_font_loaded();
  size_t bytes = size_t(screen.rows) * size_t(screen.columns) * 2;
  screen.cells.resize(bytes);
  machine.memory().read_block(machine::Memory::linear(machine::map::kTextSegment, 0), screen.cells.data(),
                              uint32_t(bytes));
  return screen;
}

std::string format_text_screen(const TextScreen& screen, RowRange range, bool colour) {
  std::string out;
  int last_row = screen.rows - 1;
  if (range == RowRange::up_to_content) {
    last_row = -1;
    for (int r = 0; r < screen.rows; ++r)
      for (int c = 0; c < screen.columns; ++c)
        if (!blank_cell(screen, r, c, colour)) last_row = r;
    // A cursor below the last row is ignored; on a blank screen, a cursor in row 0 still yields
    // one empty line.
    if (screen.cursor_row < screen.rows && screen.cursor_row > last_row) last_row = screen.cursor_row;
  }
  for (int r = 0; r <= last_row; ++r) {
    int end = screen.columns;
    while (end > 0 && blank_cell(screen, r, end - 1, colour)) --end;
    // No attribute byte equals -1, so each non-empty coloured row opens with its own sequence.
    int current = -1;
    for (int c = 0; c < end; ++c) {
      if (colour && screen.attribute(r, c) != current) {
        current = screen.attribute(r, c);
        append_sgr(out, uint8_t(current));
      }
      append_utf8(out, cell_to_unicode(screen.character(r, c), screen.custom_glyphs));
    }
    if (colour && current >= 0) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

}  // namespace host
