// The screens and the font built into the program. Their bytes are made at
// build time from the editable sources beside this file.
#pragma once

#include <cstdint>

extern const uint8_t title_screen_image[3680];     // 23 lines, rows 0-22
extern const uint8_t menu_background_image[4000];  // 25 lines
extern const uint8_t reader_frame_image[4000];     // 25 lines, same bytes as the menu background
extern const uint8_t exit_screen_image[3200];      // 20 lines
extern const uint8_t help_screen_image[2080];      // 13 lines, shown at rows 12-24
extern const uint8_t screen_font[4096];            // 256 glyphs of 8 x 16
