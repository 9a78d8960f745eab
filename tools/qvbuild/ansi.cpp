// The ANSI art reader: the subset of the DOS console's escapes that art
// editors write, plus the SAUCE record at the end.
#include "tools/qvbuild/ansi.h"

#include <algorithm>
#include <vector>

namespace qvbuild {
namespace {

// Replays an ANSI file on a simulated console and keeps the resulting screen. read_sauce looks for
// the record at the end of the file; parse_ansi uses it to cut off the metadata, then feeds the
// remaining bytes to a cursor and a Pen that live for one call. Characters go through put, which
// asks touch to grow the screen row by row. Unsupported sequences are reported and reading goes
// on, a malformed one ends the parse with the rows read so far, and too many rows stop the loop.
constexpr size_t kSauceBytes = 128;
constexpr uint8_t kCtrlZ = 0x1A;
constexpr uint8_t kEscape = 0x1B;

// ANSI colour numbers (red first) to VGA colour numbers (blue first).
constexpr uint8_t kAnsiToVga[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string trimmed_field(std::string_view record, size_t offset, size_t length) {
  std::string text(record.substr(offset, length));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

int little_endian_16(std::string_view bytes, size_t offset) {
  // The casts stop bytes from 0x80 up being sign-extended where char is signed: 0x90 0x01 must
  // give 400.
  return static_cast<uint8_t>(bytes[offset]) | (static_cast<uint8_t>(bytes[offset + 1]) << 8);
}

// Colour state of the console: what SGR parameters have set so far.
struct Pen {
  uint8_t foreground = 7;  // VGA colour 0-7
  uint8_t background = 0;
  bool bright = false;
  bool blink = false;
  bool bright_background = false;  // 100-107: same bit as blink on the VGA
  bool reverse = false;

  // Reverse swaps only the three-bit colours; brightness stays with whatever is in front. Bright 4
  // on 1 gives 0x1C, and 0x49 when reversed.
  uint8_t attribute() const {
    uint8_t fg = reverse ? background : foreground;
    uint8_t bg = reverse ? foreground : background;
    return static_cast<uint8_t>((fg + (bright ? 8 : 0)) | (bg << 4) | ((blink || bright_background) ? 0x80 : 0));
  }
};

}  // namespace

Sauce read_sauce(std::string_view file) {
  Sauce sauce;
  // This test also keeps the subtraction below from wrapping and the fixed offsets within the
  // record.
  if (file.size() < kSauceBytes) return sauce;
  std::string_view record = file.substr(file.size() - kSauceBytes);
  if (record.substr(0, 7) != "SAUCE00") return sauce;
  sauce.present = true;
  sauce.title = trimmed_field(record, 7, 35);
  sauce.author = trimmed_field(record, 42, 20);
  sauce.group = trimmed_field(record, 62, 20);
  sauce.data_type = static_cast<uint8_t>(record[94]);
  sauce.file_type = static_cast<uint8_t>(record[95]);
  sauce.width = little_endian_16(record, 96);
  sauce.height = little_endian_16(record, 98);
  sauce.comment_lines = static_cast<uint8_t>(record[104]);
  return sauce;
}

AnsiArt parse_ansi(std::string_view file, const std::string& path, Problems& problems) {
  AnsiArt art;
  art.sauce = read_sauce(file);

  // The picture ends at the first Ctrl-Z; without one, at the SAUCE record
  // (and its comment block) or at the end of the file.
  std::string_view data = file;
  if (art.sauce.present) {
    size_t metadata = kSauceBytes;
    // The comment block is a 5-byte tag and 64 bytes a line, so two lines make 133 bytes. It is
    // cut only if the tag is found where the count puts it; otherwise just the record goes.
    const size_t comments = 5 + 64 * static_cast<size_t>(art.sauce.comment_lines);
    if (art.sauce.comment_lines > 0 && file.size() >= kSauceBytes + comments &&
        file.substr(file.size() - kSauceBytes - comments, 5) == "COMNT")
      metadata += comments;
    data = file.substr(0, file.size() - metadata);
  }
  // Searched after the metadata is cut, so a byte of that value inside the record cannot be taken
  // for the end of the picture.
  const size_t ctrl_z = data.find(static_cast<char>(kCtrlZ));
  if (ctrl_z != std::string_view::npos) data = data.substr(0, ctrl_z);

  ScreenText& screen = art.screen;
  Pen pen;
  int row = 0, column = 0;
  int saved_row = 0, saved_column = 0;
  int last_row_written = -1;
  bool too_tall = false;

  auto fault = [&](size_t offset, const std::string& message) {
    problems.add(path, "byte " + std::to_string(offset) + ": " + message);
  };
  // Makes sure row r exists and counts as written. Cursor movement alone does not come here, so it
  // adds no rows to the picture.
  auto touch = [&](int r) {
    if (r >= kMaxArtRows) {
      too_tall = true;
      return false;
    }
    last_row_written = std::max(last_row_written, r);
    if (screen.rows() <= r) screen.resize(r + 1);
    return true;
  };
  auto put = [&](uint8_t code) {
    if (column >= kColumns) {  // the held wrap from the previous character
      column = 0;
      ++row;
    }
    // If touch refuses the row, the character is dropped and the main loop ends at its next test.
    if (touch(row)) screen.set(row, column, code, pen.attribute());
    ++column;
  };

  size_t i = 0;
  while (i < data.size() && !too_tall) {
    const uint8_t byte = static_cast<uint8_t>(data[i]);
    if (byte == '\r') {
      column = 0;
      ++i;
      continue;
    }
    if (byte == '\n') {
      ++row;
      // A line feed keeps the column, except that it uses up a held wrap; otherwise the next
      // character would move down a second row.
      if (column >= kColumns) column = 0;
      ++i;
      continue;
    }
    if (byte != kEscape) {
      put(byte);
      ++i;
      continue;
    }

    // ESC [ parameters final
    const size_t start = i;
    if (i + 1 >= data.size() || data[i + 1] != '[') {
      fault(start, "escape not followed by '['");
      return art;
    }
    i += 2;
    bool private_mode = false;
    if (i < data.size() && data[i] == '?') {
      private_mode = true;
      ++i;
    }
    std::vector<int> params;
    // -1 marks a parameter left out, so ESC[;5H gives {-1, 5} and the row falls back to its
    // default.
    int value = -1;
    while (i < data.size() && ((data[i] >= '0' && data[i] <= '9') || data[i] == ';')) {
      if (data[i] == ';') {
        params.push_back(value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value) * 10 + (data[i] - '0');
        // The cap keeps a long run of digits from overflowing the int.
        if (value > 9999) value = 9999;
      }
      ++i;
    }
    // The last parameter has no semicolon after it. Pushing it here also means the list is never
    // empty: ESC[m becomes {-1}, which is read as 0 and resets the pen.
    params.push_back(value);
    if (i >= data.size()) {
      fault(start, "unfinished escape sequence");
      return art;
    }
    const char final = data[i++];
    auto param = [&](size_t index, int fallback) {
      return index < params.size() && params[index] >= 0 ? params[index] : fallback;
    };
    // An explicit 0 counts as 1, so ESC[0A still moves up one row.
    const int count = std::max(1, param(0, 1));

    if (private_mode) {
      // Mode switches such as ?7h (line wrap) change nothing for a picture.
      if (final != 'h' && final != 'l') fault(start, std::string("unsupported escape ESC[?") + final);
      continue;
    }
    switch (final) {
      case 'm':
        // Parameters apply from left to right: 0;1;31 resets the pen, sets bright and then picks
        // VGA colour 4.
        for (size_t k = 0; k < params.size(); ++k) {
          const int p = param(k, 0);
          if (p == 0) {
            pen = Pen{};
          } else if (p == 1) {
            pen.bright = true;
          } else if (p == 22 || p == 2) {
            pen.bright = false;
          } else if (p == 5 || p == 6) {
            pen.blink = true;
          } else if (p == 25) {
            pen.blink = false;
          } else if (p == 7) {
            pen.reverse = true;
          } else if (p == 27) {
            pen.reverse = false;
          } else if (p >= 30 && p <= 37) {
            pen.foreground = kAnsiToVga[p - 30];
          } else if (p == 39) {
            pen.foreground = 7;
          } else if (p >= 40 && p <= 47) {
            pen.background = kAnsiToVga[p - 40];
            // An ordinary background ends a bright one, but a blink set by code 5 or 6 stays.
            pen.bright_background = false;
          } else if (p == 49) {
            pen.background = 0;
            pen.bright_background = false;
          } else if (p >= 90 && p <= 97) {
            pen.foreground = kAnsiToVga[p - 90];
            pen.bright = true;
          } else if (p >= 100 && p <= 107) {
            pen.background = kAnsiToVga[p - 100];
            pen.bright_background = true;
          } else {
            fault(start, "unsupported colour code " + std::to_string(p));
          }
        }
        break;
      case 'A':
        row = std::max(0, row - count);
        break;
      case 'B':
        // Not limited here; the row test after the switch catches a cursor that has gone too far
        // down.
        row += count;
        break;
      case 'C':
        column = std::min(kColumns - 1, column + count);
        break;
      case 'D':
        // From a held wrap (column 80), one step left lands on column 79, the character just
        // written.
        column = std::max(0, std::min(column, kColumns) - count);
        break;
      case 'H':
      case 'f':
        // Positions in the file count from 1: ESC[10;20H gives row 9, column 19, and a bare ESC[H
        // the top left corner.
        row = std::max(1, param(0, 1)) - 1;
        column = std::min(kColumns, std::max(1, param(1, 1))) - 1;
        break;
      case 's':
        saved_row = row, saved_column = column;
        break;
      case 'u':
        row = saved_row, column = saved_column;
        break;
      case 'K':
        // Erase to the end of the row in the current colours.
        if (param(0, 0) != 0) {
          fault(start, "only ESC[K (erase to end of line) is supported");
        } else if (column < kColumns && touch(row)) {
          for (int c = column; c < kColumns; ++c) screen.set(row, c, ' ', pen.attribute());
        }
        break;
      case 'J':
        // Clear screen: editors put it first; the picture starts empty anyway.
        if (param(0, 0) != 2) fault(start, "only ESC[2J (clear screen) is supported");
        screen.resize(0);
        // Rows drawn before the clear no longer count towards the height.
        last_row_written = -1;
        row = column = 0;
        break;
      default:
        fault(start, std::string("unsupported escape sequence ending in '") + final + "'");
        break;
    }
    // Line feeds skip this test through their continue, so a line end after the last permitted row
    // is no fault.
    if (row >= kMaxArtRows) too_tall = true;
  }
  if (too_tall) problems.add(path, "more than " + std::to_string(kMaxArtRows) + " rows");

  int rows = last_row_written + 1;
  // Blank rows at the bottom are restored from the record: 20 rows written with a height of 25
  // give 25. A height above the limit is ignored.
  if (art.sauce.present && art.sauce.height > rows && art.sauce.height <= kMaxArtRows) rows = art.sauce.height;
  screen.resize(rows);
  return art;
}

}  // namespace qvbuild
