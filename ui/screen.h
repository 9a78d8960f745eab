// The text screen layer: the two far pointers every screen is drawn through,
// the cell and text writers, image copies, retrace waits, the colour table,
// the cursor, the shell's font and the status line's position bar.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint16_t kLineBytes = 160;     // 80 cells of character and attribute
constexpr uint16_t kScreenBytes = 4000;  // 25 lines
constexpr uint16_t kOffscreenBytes = 64000;
constexpr int16_t kOffscreenLines = 400;  // kOffscreenBytes / kLineBytes

// The lines of a text the off-screen buffer holds, whatever its catalogue
// count says: none for a count below 0, and never more than the buffer (a
// longer text would be written past the 64,000-byte block).
inline int16_t buffer_lines(int16_t line_count) {
  if (line_count < 0) return 0;
  return line_count > kOffscreenLines ? kOffscreenLines : line_count;
}

// The last top line of a view of view_lines over line_count lines; a text
// shorter than its view never scrolls.
inline int16_t last_top_line(int16_t line_count, int16_t view_lines) {
  int16_t last = int16_t(line_count - view_lines);
  return last < 0 ? 0 : last;
}

extern FarPtr text_screen;       // B800h:0
extern FarPtr offscreen_buffer;  // the article or art piece being viewed

void draw_cell(uint8_t column, uint8_t row, uint8_t character, uint8_t attribute);
void draw_text(uint8_t column, uint8_t row, const char* text, uint8_t attribute);
void draw_image(const uint8_t* image, uint16_t byte_count);

void wait_retrace();
void wait_retraces(int16_t count);
void load_palette(const uint8_t* palette);  // 768 bytes, colours 0 to 255

void hide_cursor();
void set_font_and_typematic();
void set_video_mode(uint8_t mode);

void draw_position_bar(int16_t position, int16_t maximum, uint8_t column, uint8_t row);
