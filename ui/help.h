// The help overlay that slides up over whatever is on the screen.
#pragma once

#include <cstdint>

constexpr int16_t kHelpLines = 13;
constexpr uint8_t kHelpTopRow = 12;

void show_help(const uint8_t* image, int16_t line_count, uint8_t top_row);
// The call every loop makes: the built-in help screen on rows 12-24.
void show_help_screen();
