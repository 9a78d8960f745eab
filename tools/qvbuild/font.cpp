// Reading the screen font source and checking its fixed glyphs.
#include "tools/qvbuild/font.h"

#include <cstdio>
#include <map>

namespace qvbuild {
namespace {

using GlyphRows = std::array<uint8_t, kGlyphRows>;

// Reads a screen font drawn as text into one array of bytes, and holds the exact shapes that some
// of its glyphs must have. parse_font goes line by line with current and rows_read as its state,
// reports faults and carries on. check_font compares a font with the table in required_glyphs,
// which the small row builders help to fill, and required_glyph gives out single entries of that
// table.
GlyphRows bar_rows(uint8_t pixels_from_left) {
  GlyphRows rows{};
  // The wanted pixels slide from the high byte into the low one: for 3, FF00h >> 3 is 1FE0h and
  // the cast keeps E0h, the three leftmost pixels. 8 gives FFh.
  const uint8_t bits = static_cast<uint8_t>(0xFF00 >> pixels_from_left);
  rows[7] = rows[8] = bits;
  return rows;
}

GlyphRows stroke_rows(uint8_t bits) {
  GlyphRows rows{};
  // Five rows centred on row 7, so the end caps stand taller than the two-row bar.
  for (int r = 5; r <= 9; ++r) rows[r] = bits;
  return rows;
}

GlyphRows alternating(uint8_t even, uint8_t odd) {
  GlyphRows rows{};
  for (int r = 0; r < kGlyphRows; ++r) rows[r] = (r % 2 == 0) ? even : odd;
  return rows;
}

GlyphRows filled(int first_row, int last_row, uint8_t bits) {
  GlyphRows rows{};
  // Both ends are included, so last_row must stay below 16.
  for (int r = first_row; r <= last_row; ++r) rows[r] = bits;
  return rows;
}

const std::map<uint8_t, GlyphRows>& required_glyphs() {
  // Built on the first call and kept from then on, so the pointers required_glyph returns stay
  // valid.
  static const std::map<uint8_t, GlyphRows> glyphs = [] {
    std::map<uint8_t, GlyphRows> g;
    // Arrows up and down, the usual VGA shapes.
    g[0x18] = GlyphRows{0x00, 0x00, 0x18, 0x3C, 0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x00, 0x00, 0x00};
    g[0x19] = GlyphRows{0x00, 0x00, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x3C, 0x18, 0x00, 0x00, 0x00, 0x00};
    // Shades: one pixel in four, one in two, three in four.
    g[0xB0] = alternating(0x11, 0x44);
    g[0xB1] = alternating(0x55, 0xAA);
    g[0xB2] = alternating(0xDD, 0x77);
    // Position bar: 1-7 pixels, then the full cells and the end caps.
    for (uint8_t n = 1; n <= 7; ++n) g[static_cast<uint8_t>(0xB7 + n)] = bar_rows(n);
    // The loop ends at BEh with 7 pixels; BFh continues it with 8, and C0h must have the same
    // rows.
    g[0xBF] = bar_rows(8);
    g[0xC0] = bar_rows(8);
    // The left cap sets only the rightmost pixel and the right cap the two leftmost, so both touch
    // the bar between them.
    g[0xC1] = stroke_rows(0x01);
    g[0xC2] = stroke_rows(0xC0);
    // Blocks: full, lower half, left half, right half, upper half.
    g[0xDB] = filled(0, 15, 0xFF);
    g[0xDC] = filled(8, 15, 0xFF);
    g[0xDD] = filled(0, 15, 0xF0);
    g[0xDE] = filled(0, 15, 0x0F);
    g[0xDF] = filled(0, 7, 0xFF);
    return g;
  }();
  return glyphs;
}

std::string hex_code(int code) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", code);
  return text;
}

}  // namespace

const std::array<uint8_t, kGlyphRows>* required_glyph(uint8_t code) {
  const auto& glyphs = required_glyphs();
  auto it = glyphs.find(code);
  return it == glyphs.end() ? nullptr : &it->second;
}

Font parse_font(std::string_view text, const std::string& path, Problems& problems) {
  Font font{};
  std::array<bool, kGlyphs> seen{};
  int current = -1;  // glyph being read
  int rows_read = 0;
  int header_line = 0;
  int line_number = 0;

  auto finish_glyph = [&] {
    // Catches short glyphs only: after 16 rows, further lines count as lying outside the glyph.
    // The header's line is reported because the fault shows up only later.
    if (current >= 0 && rows_read != kGlyphRows)
      problems.add(path, header_line,
                   "glyph " + hex_code(current) + " has " + std::to_string(rows_read) + " rows; it needs 16");
    current = -1;
  };

  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (line.substr(0, 6) == "glyph ") {
      // Also sets current to -1, so rows below a malformed header are reported as outside a glyph
      // and do not join the previous one.
      finish_glyph();
      unsigned code = 0;
      int used = 0;
      const std::string rest(line.substr(6));
      if (std::sscanf(rest.c_str(), "%2x%n", &code, &used) != 1 || used != 2 || (rest.size() > 2 && rest[2] != ' ')) {
        problems.add(path, line_number, "expected \"glyph XX\" with a two-digit hex code");
        continue;
      }
      if (seen[code])
        problems.add(path, line_number, "glyph " + hex_code(static_cast<int>(code)) + " is defined twice");
      seen[code] = true;
      current = static_cast<int>(code);
      rows_read = 0;
      header_line = line_number;
      continue;
    }
    if (current < 0 || rows_read == kGlyphRows) {
      // Between glyphs only comments and blank lines belong.
      if (line.empty() || line[0] == ';') continue;
      problems.add(path, line_number, "pixel row outside a glyph (expected \"glyph XX\")");
      continue;
    }
    if (line.size() != 8 || line.find_first_not_of(".#") != std::string_view::npos) {
      problems.add(path, line_number, "a pixel row is 8 characters of '#' and '.'");
      // A bad row still counts, so the rows after it keep their places. Blank lines and comments
      // inside a glyph end up here too.
      ++rows_read;
      continue;
    }
    uint8_t bits = 0;
    for (int x = 0; x < 8; ++x) {
      // The leftmost character goes to bit 7: "..####.." gives 3Ch.
      if (line[x] == '#') bits = static_cast<uint8_t>(bits | (0x80 >> x));
    }
    // Row 2 of glyph 41h goes to byte 65 * 16 + 2 = 1042.
    font[static_cast<size_t>(current) * kGlyphRows + rows_read] = bits;
    ++rows_read;
  }
  // The last glyph has no header after it to close it.
  finish_glyph();

  for (int code = 0; code < kGlyphs; ++code) {
    if (!seen[code]) problems.add(path, "glyph " + hex_code(code) + " is missing");
  }
  return font;
}

void check_font(const Font& font, const std::string& path, Problems& problems) {
  for (const auto& [code, rows] : required_glyphs()) {
    for (int r = 0; r < kGlyphRows; ++r) {
      // The first differing row ends the comparison for that glyph. A glyph absent from the source
      // is all zero and fails here as well.
      if (font[static_cast<size_t>(code) * kGlyphRows + r] != rows[r]) {
        problems.add(path,
                     "glyph " + hex_code(code) + " differs from its required shape at pixel row " + std::to_string(r));
        break;
      }
    }
  }
}

}  // namespace qvbuild
