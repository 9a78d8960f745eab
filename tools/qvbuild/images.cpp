// Layout checks of the built-in screens. The menu background and the help
// screen are shown in the screen font, where B8h-C2h are the position bar's
// pieces, so those codes may only stand where the bar is drawn.
#include "tools/qvbuild/images.h"

#include <cctype>
#include <cstdio>

namespace qvbuild {

// Compares finished screens cell by cell with the layout expected of them and reports departures
// to Problems. The four check functions test the row count first, because the cell reads after it
// use fixed rows. Small helpers such as expect_cell return false after a report, which lets a
// caller end that run and go on with the next part of the screen. The menu check takes its banner
// words from the Catalogue, the help check its key lines from this table. In the table a null
// pointer ends the keys, and a separator of 0 goes with a single key.
const HelpLine kHelpLines[7] = {
    {{"F1"}, 0, "Display This Help Screen"},
    {{"\x18", "\x19", "ENTER"}, '/', "Select Submenu/Article/Artwork"},
    {{"ESC"}, 0, "Go Back One Menu"},
    {{"F10"}, 0, "Quit to Dos"},
    {{"S"}, 0, "Save Current Article in Reader"},
    {{"+", "-"}, '/', "Toggle 25/50 Line Display in Ansi Viewer"},
    {{"CTRL", "ALT", "DEL"}, '+', "Effectively Load Up Windows"},
};

namespace {

// An attribute holds the foreground in its low four bits and the background in the high four, so
// both of these are on black; 09h is blue with the intensity bit, 8, added.
constexpr uint8_t kBlue = 0x01;
constexpr uint8_t kLightBlue = 0x09;

std::string cell_name(int row, int column) {
  return "row " + std::to_string(row) + " column " + std::to_string(column);
}

std::string hex_byte(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// The count must match exactly, not just suffice. Callers return on false, before they read a
// cell.
bool check_rows(const ScreenText& image, int rows, const char* what, const std::string& path, Problems& problems) {
  if (image.rows() == rows) return true;
  problems.add(path,
               "has " + std::to_string(image.rows()) + " rows; the " + what + " needs exactly " + std::to_string(rows));
  return false;
}

// Reports the first cell of a run that is not as expected; returns true if all match.
bool expect_cell(const ScreenText& image, int row, int column, uint8_t character, uint8_t attribute,
                 const std::string& path, Problems& problems, const std::string& what) {
  // Character and attribute must both match, so the right letter in the wrong colour fails too.
  if (image.character(row, column) == character && image.attribute(row, column) == attribute) return true;
  problems.add(path, cell_name(row, column) + ": " + what + " must be character " + hex_byte(character) +
                         " in attribute " + hex_byte(attribute) + ", found " + hex_byte(image.character(row, column)) +
                         " in " + hex_byte(image.attribute(row, column)));
  return false;
}

// Both first and last are included. The attribute counts as well: a space in a colour other than
// the plain one is a fault even where it would look the same.
bool expect_spaces(const ScreenText& image, int row, int first, int last, const std::string& path, Problems& problems,
                   const std::string& what) {
  for (int c = first; c <= last; ++c) {
    if (!expect_cell(image, row, c, ' ', kPlainAttribute, path, problems, what)) return false;
  }
  return true;
}

bool is_shade(uint8_t code) { return code >= 0xB0 && code <= 0xB2; }

bool is_bar_glyph(uint8_t code) { return code >= 0xB8 && code <= 0xC2; }

// The row's characters as text, for finding words in it.
std::string row_text(const ScreenText& image, int row) {
  std::string text;
  // One character is added for each column, so a position in the string is also a column;
  // find_word relies on that to look up attributes.
  for (int c = 0; c < kColumns; ++c) text.push_back(static_cast<char>(image.character(row, c)));
  return text;
}

// Finds word on the row as a whole word in attribute 07h.
bool find_word(const ScreenText& image, int row, const std::string& word) {
  const std::string text = row_text(image, row);
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    // Letters or digits on either side rule a match out: "3" is not found inside "1993". The
    // search then goes on to the next occurrence.
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const bool ends =
        at + word.size() >= text.size() || !std::isalnum(static_cast<unsigned char>(text[at + word.size()]));
    if (!starts || !ends) continue;
    bool plain = true;
    for (size_t k = 0; k < word.size(); ++k) {
      // Spaces inside a phrase such as "March 1996" may have any attribute. An occurrence in the
      // wrong colour is passed over, and a later one can still satisfy the check.
      if (word[k] != ' ' && image.attribute(row, static_cast<int>(at + k)) != kPlainAttribute) plain = false;
    }
    if (plain) return true;
  }
  return false;
}

void check_band(const ScreenText& image, int row, const std::string& path, Problems& problems) {
  for (int c = 0; c < kColumns; ++c) {
    const uint8_t code = image.character(row, c);
    const uint8_t attribute = image.attribute(row, c);
    // A blank cell passes on a black or blue background whatever its foreground: 17h is accepted,
    // 20h is not.
    if (code == ' ' && (attribute & 0xF0) <= 0x10) continue;
    // Shades, line pieces and blocks from B0h to DFh, leaving out B8h-C2h, which the screen font
    // uses for the position bar.
    const bool graphic = is_shade(code) || (code >= 0xB3 && code <= 0xB7) || (code >= 0xC3 && code <= 0xDF);
    const uint8_t foreground = attribute & 0x0F;
    const uint8_t background = (attribute >> 4) & 0x0F;
    // DBh in 19h passes, with foreground 9 on background 1; in 07h it fails. The first bad cell
    // ends the row, so a wrongly drawn band gives one report and not eighty.
    if (!graphic || (foreground != kBlue && foreground != kLightBlue) || background > 1) {
      problems.add(path, cell_name(row, c) + ": the header and footer bands are blue block graphics (found " +
                             hex_byte(code) + " in " + hex_byte(attribute) + ")");
      return;
    }
  }
}

// One letter or digit anywhere from first_column to the right edge is enough. The loop also stops
// at the end of the image, so last_row may lie beyond it.
bool any_text_in(const ScreenText& image, int first_row, int last_row, int first_column) {
  for (int r = first_row; r <= last_row && r < image.rows(); ++r) {
    for (int c = first_column; c < kColumns; ++c) {
      if (std::isalnum(image.character(r, c))) return true;
    }
  }
  return false;
}

}  // namespace

void check_title_image(const ScreenText& image, const std::string& path, Problems& problems) {
  if (!check_rows(image, kTitleRows, "title screen", path, problems)) return;
  bool name_rows_drawn = false;
  for (int r = 0; r <= 1; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      // A cell counts as drawn if it holds something other than a space or 00h in a foreground
      // that is not black. One such cell in either row is enough; a space on a coloured background
      // does not count.
      if (image.character(r, c) != ' ' && image.character(r, c) != 0 && (image.attribute(r, c) & 0x0F) != 0)
        name_rows_drawn = true;
    }
  }
  if (!name_rows_drawn) problems.add(path, "the magazine's name belongs along rows 0 and 1, which are empty");
  if (!any_text_in(image, kTitleRows - 4, kTitleRows - 1, kColumns / 2))
    problems.add(path, "the artwork credit belongs in the lower right corner (rows 19-22, columns 40-79)");
}

void check_menu_image(const ScreenText& image, const Catalogue& catalogue, const std::string& path,
                      Problems& problems) {
  if (!check_rows(image, kMenuRows, "menu background", path, problems)) return;

  for (int r = 0; r < kMenuRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      // The two caps are the only bar pieces the background itself carries. Their exact codes are
      // checked at the end of this function.
      const bool cap = r == kStatusRow && (c == kBarLeftCapColumn || c == kBarRightCapColumn);
      if (!cap && is_bar_glyph(image.character(r, c))) {
        problems.add(path, cell_name(r, c) + ": code " + hex_byte(image.character(r, c)) +
                               " is a position bar piece in the screen font");
        return;
      }
    }
  }

  // Row 2 and the work area are left out because they have checks of their own below. Each band
  // row can give its own report.
  for (int r : {0, 1, 3, 4, 20, 21, 23, 24}) check_band(image, r, path, problems);

  // The banner row: the words in light grey, shaded separators in light blue.
  const int banner_row = 2;
  // The words are looked up one by one, so their order and the separators between them are left
  // free.
  const std::string words[] = {"Quiverlight", std::to_string(catalogue.issue_number), catalogue.issue_title,
                               catalogue.issue_date, "F1"};
  for (const std::string& word : words) {
    if (!find_word(image, banner_row, word))
      problems.add(path, "row 2 must carry \"" + word + "\" in light grey (attribute 07h)");
  }
  int separators = 0;
  for (int c = 0; c < kColumns; ++c) {
    const uint8_t code = image.character(banner_row, c);
    const uint8_t attribute = image.attribute(banner_row, c);
    // Covers any letter or digit on the row, not just the words looked up above, so stray text in
    // another colour is found too.
    if (std::isalnum(code) && attribute != kPlainAttribute) {
      problems.add(path, cell_name(banner_row, c) + ": banner text is light grey (07h)");
      break;
    }
    // B1h in 09h counts as a separator and in 01h is reported. In 19h it is passed over, because
    // its background is not black.
    if (is_shade(code) && (attribute & 0xF0) == 0) {
      if (attribute != kLightBlue) {
        problems.add(path, cell_name(banner_row, c) + ": banner separators are light blue (09h)");
        break;
      }
      ++separators;
    }
  }
  // A single shaded cell is enough; the number is not tied to the number of words.
  if (separators == 0) problems.add(path, "row 2 needs light-blue shaded separators between its words");

  for (int r = 5; r <= 19; ++r) {
    // One report stands for the whole work area, since a misplaced drawing would otherwise fail on
    // row after row.
    if (!expect_spaces(image, r, 0, kColumns - 1, path, problems, "the work area")) break;
  }

  // Status line: the program writes the title at column 1, the author at 43
  // and the position bar between its caps.
  expect_spaces(image, kStatusRow, 1, 40, path, problems, "the title field");
  // Any of the three shades will do, in any attribute.
  if (!is_shade(image.character(kStatusRow, 41)))
    problems.add(path, cell_name(kStatusRow, 41) + ": a shaded separator glyph belongs here");
  expect_spaces(image, kStatusRow, 43, 63, path, problems, "the author field");
  if (!is_shade(image.character(kStatusRow, 64)))
    problems.add(path, cell_name(kStatusRow, 64) + ": a shaded separator glyph belongs here");
  expect_cell(image, kStatusRow, kBarLeftCapColumn, 0xC1, kLightBlue, path, problems, "the bar's left cap");
  // The cells between the caps must be plain spaces, so the background brings no bar of its own.
  expect_spaces(image, kStatusRow, kBarLeftCapColumn + 1, kBarRightCapColumn - 1, path, problems, "the bar");
  expect_cell(image, kStatusRow, kBarRightCapColumn, 0xC2, kLightBlue, path, problems, "the bar's right cap");
}

void check_exit_image(const ScreenText& image, const std::string& path, Problems& problems) {
  if (!check_rows(image, kExitRows, "exit screen", path, problems)) return;
  bool named = false;
  for (int r = 0; r < kExitRows; ++r) {
    // Rows are searched one at a time, so a name broken across two rows is not found. Case
    // matters, colour does not.
    if (row_text(image, r).find("Quiverlight") != std::string::npos) named = true;
  }
  if (!named) problems.add(path, "the distribution notice must name Quiverlight");
}

void check_help_image(const ScreenText& image, const std::string& path, Problems& problems) {
  if (!check_rows(image, kHelpRows, "help screen", path, problems)) return;

  for (int r = 0; r < kHelpRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t attribute = image.attribute(r, c);
      // All four high bits must be clear. This sweep covers the whole screen first, so later
      // checks that look only at a character can rely on a black background.
      if ((attribute & 0xF0) != 0) {
        problems.add(path, cell_name(r, c) + ": the help screen has a black background throughout");
        return;
      }
      // Unlike the menu background, this screen has no bar, so not even the caps are allowed.
      if (is_bar_glyph(image.character(r, c))) {
        problems.add(path, cell_name(r, c) + ": code " + hex_byte(image.character(r, c)) +
                               " is a position bar piece in the screen font");
        return;
      }
    }
  }

  // Header band: full blocks with two gaps, half blocks with shade marks.
  int gaps = 0;
  for (int c = 0; c < kColumns; ++c) {
    const uint8_t code = image.character(0, c);
    // A gap is counted at its first space: spaces in columns 10 to 12 make one gap, and a run
    // starting at column 0 counts too.
    if (code == ' ' && (c == 0 || image.character(0, c - 1) != ' '))
      ++gaps;
    else if (code != ' ' && (code != 0xDB || image.attribute(0, c) != kBlue)) {
      problems.add(path, cell_name(0, c) + ": row 0 is a band of blue full blocks (DBh, 01h)");
      break;
    }
  }
  if (gaps != 2) problems.add(path, "row 0 needs exactly two gaps in its band, found " + std::to_string(gaps));
  // DFh fills the upper half of its cell and DCh the lower half, so row 1 hangs from the band in
  // row 0 and row 3 rests on the one in row 4, with half a row clear on both sides of the title.
  for (auto [row, half] : {std::pair{1, 0xDF}, std::pair{3, 0xDC}}) {
    for (int c = 0; c < kColumns; ++c) {
      const uint8_t code = image.character(row, c);
      const uint8_t attribute = image.attribute(row, c);
      const bool ok = (code == half && attribute == kBlue) || (is_shade(code) && attribute == kLightBlue);
      if (!ok) {
        problems.add(path, cell_name(row, c) + ": blue half blocks (" + hex_byte(static_cast<uint8_t>(half)) +
                               ", 01h) or light-blue shade marks belong here");
        break;
      }
    }
  }
  for (int c = 0; c < kColumns; ++c) {
    // No gaps here, unlike in row 0.
    if (!expect_cell(image, 4, c, 0xDB, kBlue, path, problems, "the lower band")) break;
  }

  // Title row: three words from column 1, two ending at column 78, each word
  // in light grey with B1h in light blue between them.
  const int title_row = 2;
  struct Word {
    const char* text;
    int column;
  };
  const Word title_words[] = {{"Hotkeys", 1}, {"For", 9}, {"Quiverlight", 13}, {"(Any", 68}, {"Issue)", 73}};
  // The line starts as all shade and the words are written over it, while plain marks the cells
  // they cover. Column 8 stays B1h in light blue; column 9 becomes the 'F' of "For" in light grey.
  std::string expected(kColumns, '\xB1');
  std::string plain(kColumns, 0);
  for (const Word& word : title_words) {
    for (int k = 0; word.text[k]; ++k) {
      expected[word.column + k] = word.text[k];
      plain[word.column + k] = 1;
    }
  }
  // Columns 0 and 79 are left out, so the shapes at the two ends of the line are free.
  for (int c = 1; c <= 78; ++c) {
    const uint8_t attribute = plain[c] ? kPlainAttribute : kLightBlue;
    if (!expect_cell(image, title_row, c, static_cast<uint8_t>(expected[c]), attribute, path, problems,
                     "the title line")) {
      break;
    }
  }

  expect_spaces(image, 5, 0, kColumns - 1, path, problems, "the empty line");

  for (int i = 0; i < 7; ++i) {
    const HelpLine& line = kHelpLines[i];
    const int row = kHelpFirstKeyLine + i;
    const std::string what = "help line " + std::to_string(row);
    // Moves along with the keys and ends on the cell after them, where the leader begins.
    int column = 0;
    bool ok = true;
    for (int k = 0; k < 3 && line.keys[k] && ok; ++k) {
      // A separator goes before every key but the first: CTRL fills columns 0-3, '+' stands at 4,
      // ALT at 5-7, '+' at 8 and DEL at 9-11.
      if (k > 0)
        ok = expect_cell(image, row, column++, static_cast<uint8_t>(line.separator), kBlue, path, problems,
                         what + " separator");
      for (const char* p = line.keys[k]; *p && ok; ++p)
        ok = expect_cell(image, row, column++, static_cast<uint8_t>(*p), kLightBlue, path, problems, what + " key");
    }
    // A fault ends the check of this line only; the next help line is still looked at.
    if (!ok) continue;
    const std::string description = line.description;
    // Descriptions end at the right edge. "Effectively Load Up Windows" has 27 characters and
    // starts at column 53, so after CTRL+ALT+DEL there are spaces at 12 and 52 and dots from 13 to
    // 51.
    const int description_column = kColumns - static_cast<int>(description.size());
    if (image.character(row, column) != ' ') {
      problems.add(path, cell_name(row, column) + ": one space follows the keys");
      continue;
    }
    for (int c = column + 1; c < description_column - 1 && ok; ++c)
      ok = expect_cell(image, row, c, '.', kBlue, path, problems, what + " leader");
    if (!ok) continue;
    if (image.character(row, description_column - 1) != ' ') {
      problems.add(path, cell_name(row, description_column - 1) + ": one space stands before the description");
      continue;
    }
    for (int k = 0; k < static_cast<int>(description.size()) && ok; ++k) {
      // Slashes are in the darker blue of the key separators, as in "25/50". The spaces between
      // words must be light blue like the letters.
      const uint8_t attribute = description[k] == '/' ? kBlue : kLightBlue;
      ok = expect_cell(image, row, description_column + k, static_cast<uint8_t>(description[k]), attribute, path,
                       problems, what + " description");
    }
  }
}

}  // namespace qvbuild
