// The screen font's source: 256 glyphs of 8 x 16 pixels drawn in text, and
// the checks on the glyphs the program's screens depend on.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/qvbuild/problems.h"

namespace qvbuild {

constexpr int kGlyphs = 256;
constexpr int kGlyphRows = 16;
using Font = std::array<uint8_t, kGlyphs * kGlyphRows>;  // one byte a row, bit 7 leftmost

// Source format: a line "glyph XX" (hex code, anything after it is a
// comment) followed by 16 rows of 8 characters, '#' for a set pixel and '.'
// for a clear one. Lines starting with ';' and blank lines between glyphs
// are ignored. Every code appears exactly once.
Font parse_font(std::string_view text, const std::string& path, Problems& problems);

// The position bar's glyphs (B8h-C2h) and the shade, block and arrow glyphs
// the screens are drawn with.
void check_font(const Font& font, const std::string& path, Problems& problems);

// The expected rows of one of the checked glyphs, or nullptr if the code is
// not one of them.
const std::array<uint8_t, kGlyphRows>* required_glyph(uint8_t code);

}  // namespace qvbuild
