// The monitor's view of the VGA: text cells through the character generator
// and the attribute controller, or 256-colour pixels, through the DAC.
#include <algorithm>

#include "machine/vga.h"

namespace machine {

uint32_t Vga::dac_rgb(int index) const {
  // The pel mask is applied before the lookup, so masked-out index bits select a lower entry.
  // Entries are three bytes: red, green, blue.
  const uint8_t* e = &dac_[size_t(index & pel_mask_ & 0xFF) * 3];
  // Widens 6 bits to 8 by repeating the top bits at the bottom, so 63 gives 252 | 3 = 255 and 0
  // stays 0. A value above 63 would spill into the next channel.
  auto eight = [](uint8_t v) { return uint32_t((v << 2) | (v >> 4)); };
  return eight(e[0]) << 16 | eight(e[1]) << 8 | eight(e[2]);
}

uint32_t Vga::colour(int attribute_index) const {
  int i = attribute_index & attr_[kAttrPlaneEnable] & 0x0F;
  int p = attr_[i] & 0x3F;
  uint8_t select = attr_[kAttrColourSelect];
  // With P54 select on, colour select bits 0-1 replace palette bits 4-5; bits 2-3 become DAC bits
  // 6-7 in either case. Palette 0x3A with select 0x05 gives 0x1A, then 0x5A.
  if (attr_[kAttrModeControl] & kAttrP54Select) p = (p & 0x0F) | ((select & 0x03) << 4);
  return dac_rgb(p | ((select & 0x0C) << 4));
}

void Vga::render(VgaFrame& out) const {
  if (text_mode())
    render_text(out);
  else
    render_256(out);
  // Must follow the renderer, which sizes the pixels this fill overwrites. The overscan value goes
  // straight to the DAC, not through colour().
  if (!(attr_index_ & kAttrPaletteSource)) {
    // The palette is cut off from the display while it is being loaded.
    std::fill(out.pixels.begin(), out.pixels.end(), dac_rgb(attr_[kAttrOverscan]));
  }
}

void Vga::render_text(VgaFrame& out) const {
  const int cw = cell_width(), ch = cell_height(), cols = text_columns();
  const int lines = displayed_lines();
  out.width = cols * cw;
  out.height = lines;
  out.pixels.assign(size_t(out.width) * out.height, 0);

  uint32_t palette[16];
  for (int i = 0; i < 16; ++i) palette[i] = colour(i);

  const uint8_t mode = attr_[kAttrModeControl];
  const bool blink_mode = mode & kAttrBlink;
  const bool blink_shown = blink_on();
  const bool line_graphics = mode & kAttrLineGraphics;
  // Attribute bit 3 picks the font when the two character maps differ.
  const uint8_t maps = seq_[kSeqCharMapSelect];
  // Each map number is two low bits plus a separate high bit: 0x26 gives map_a 6 and map_b 1.
  const int map_a = ((maps & 0x20) >> 3) | (maps & 0x03);
  const int map_b = ((maps & 0x10) >> 2) | ((maps >> 2) & 0x03);

  const bool cursor_shown = cursor_visible() && cursor_blink_on();
  // Relative to the first cell shown; a negative or off-screen result matches no cell, so no
  // cursor is drawn.
  const int cursor_cell = int(cursor_address()) - int(start_address());
  const int cursor_first = crtc_[kCrtcCursorStart] & 0x1F;
  const int cursor_last = std::min(crtc_[kCrtcCursorEnd] & 0x1F, ch - 1);

  const uint8_t* mem = memory_.data();
  const uint32_t base = memory_window_base(), mask = memory_window_size() - 1;
  const uint32_t first = uint32_t(start_address()) * 2;
  const int pitch = row_pitch_cells();

  for (int y = 0; y < lines; ++y) {
    int scan = double_scan() ? y / 2 : y;
    int row = scan / ch, glyph_line = scan % ch;
    uint32_t* px = &out.pixels[size_t(y) * out.width];
    for (int col = 0; col < cols; ++col, px += cw) {
      int cell = row * pitch + col;
      // Wraps inside the window, which works only while its size is a power of two.
      uint32_t at = (first + uint32_t(cell) * 2) & mask;
      uint8_t code = mem[base + at];
      uint8_t attribute = mem[base + ((at + 1) & mask)];
      uint32_t fg = palette[attribute & 0x0F];
      uint32_t bg = palette[blink_mode ? (attribute >> 4) & 0x07 : attribute >> 4];
      int bits = font_byte((attribute & 0x08) ? map_a : map_b, code, glyph_line);
      if (blink_mode && (attribute & 0x80) && !blink_shown) bits = 0;
      // Box-drawing codes carry their last column into the ninth so lines join.
      int ninth = (line_graphics && code >= 0xC0 && code <= 0xDF) ? (bits & 1) : 0;
      // Tested after blinking, so the cursor still shows over a blanked character.
      if (cursor_shown && cell == cursor_cell && glyph_line >= cursor_first && glyph_line <= cursor_last) {
        bits = 0xFF;
        ninth = 1;
      }
      for (int x = 0; x < 8; ++x) px[x] = (bits & (0x80 >> x)) ? fg : bg;
      if (cw == 9) px[8] = ninth ? fg : bg;
    }
  }
}

void Vga::render_256(VgaFrame& out) const {
  // Scan lines per pixel row: 400 lines at cell height 2, not doubled, give 200 rows.
  const int per_row = cell_height() * (double_scan() ? 2 : 1);
  out.width = text_columns() * 4;
  out.height = displayed_lines() / per_row;
  out.pixels.assign(size_t(out.width) * out.height, 0);
  uint32_t rgb[256];
  for (int i = 0; i < 256; ++i) rgb[i] = dac_rgb(i);
  const uint8_t* mem = memory_.data();
  const uint32_t base = memory_window_base();
  const uint32_t first = uint32_t(start_address()) * 4;
  const uint32_t pitch = uint32_t(crtc_[kCrtcOffset]) * 8;
  for (int y = 0; y < out.height; ++y) {
    uint32_t* px = &out.pixels[size_t(y) * out.width];
    // Addresses wrap at 64 KiB here, whatever the window size.
    for (int x = 0; x < out.width; ++x) px[x] = rgb[mem[base + ((first + y * pitch + x) & 0xFFFF)]];
  }
}

}  // namespace machine
