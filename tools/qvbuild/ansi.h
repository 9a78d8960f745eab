// ANSI art files: CP437 bytes with cursor and colour escapes, ended by a
// Ctrl-Z and, usually, a SAUCE record, read into screen lines.
#pragma once

#include <string>
#include <string_view>

#include "tools/qvbuild/problems.h"
#include "tools/qvbuild/screen.h"

namespace qvbuild {

// The 128-byte record some art tools append to describe a file.
struct Sauce {
  bool present = false;
  std::string title;
  std::string author;
  std::string group;
  int data_type = 0;
  int file_type = 0;
  int width = 0;   // character columns, for character data
  int height = 0;  // lines
  int comment_lines = 0;
};

struct AnsiArt {
  ScreenText screen;  // rows: last row written + 1, or the SAUCE height if larger
  Sauce sauce;
};

// The most rows a piece may have: the program's viewing buffer holds 400.
constexpr int kMaxArtRows = 400;

Sauce read_sauce(std::string_view file);

// Parses a whole file. The cursor wraps to the next row when a character is
// written past column 79 (the wrap is held until the next character, so a
// full 80-column row followed by CR LF does not skip a row). Faults name the
// file and the byte offset.
AnsiArt parse_ansi(std::string_view file, const std::string& path, Problems& problems);

}  // namespace qvbuild
