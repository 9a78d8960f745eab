// The issue build: sources in, checked; data files and tables out.
#include "tools/qvbuild/issue.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/qvbuild/ansi.h"
#include "tools/qvbuild/article.h"
#include "tools/qvbuild/images.h"

namespace qvbuild {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the bytes over untouched, with no line-end translation, which the ANSI images
// need. A file that can't be opened gives false and leaves out as it was. An empty file is not a
// failure: out becomes an empty string and the result is true, so it is for the parsers to judge
// it.
bool read_file(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return !in.bad();
}

// Writes beside the target and renames, so a reader never sees half a file.
bool write_file(const fs::path& path, const void* data, size_t size, std::ostream& errors) {
  // The error_code overloads report through this variable where the plain ones would throw. The
  // result of making the directories is not looked at here, because a missing directory shows up
  // as a failed open of the temporary file just below.
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  const fs::path temporary = path.string() + ".tmp";
  {
    // The block ends the stream's life before the rename, so the file is no longer open when it
    // takes its final name.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing by hand flushes what is still buffered, so a write that fails only at that point, as
    // on a full disk, is seen by the test that follows. Left to the destructor, such a failure
    // would go unnoticed.
    out.close();
    if (!out) {
      errors << temporary.string() << ": cannot write\n";
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, path, error);
  if (error) {
    errors << path.string() << ": cannot replace: " << error.message() << "\n";
    return false;
  }
  return true;
}

// Adds the rows as they stand, 160 bytes each, with no header or separator. A block's place in the
// data file therefore follows from the row counts of the blocks before it: after blocks of 10 and
// 5 rows, the next starts at byte 2400.
void append(std::vector<uint8_t>& out, const ScreenText& screen) {
  out.insert(out.end(), screen.bytes().begin(), screen.bytes().end());
}

// An unreadable file yields a screen of zero rows and a recorded problem, so the caller can go on
// to the other images and build_issue still refuses to write.
ScreenText load_image(const fs::path& path, Problems& problems) {
  std::string bytes;
  if (!read_file(path, bytes)) {
    problems.add(path.string(), "cannot read");
    return ScreenText();
  }
  return parse_ansi(bytes, path.string(), problems).screen;
}

// A line of plain text, padded with spaces.
void put_text(ScreenText& screen, int row, int column, const std::string& text, uint8_t attribute) {
  // Text that would pass column 79 is cut, not wrapped to the next row. Only the cells under the
  // text are set; the padding is whatever the ScreenText was filled with.
  for (size_t k = 0; k < text.size() && column + static_cast<int>(k) < kColumns; ++k)
    screen.set(row, column + static_cast<int>(k), static_cast<uint8_t>(text[k]), attribute);
}

// C++ text of a string literal of CP437 bytes; octal escapes never run into
// the characters after them the way hex escapes do.
std::string literal(const std::string& bytes) {
  // Quotes and backslashes get a backslash, printable ASCII stays, and other bytes become exactly
  // three octal digits. Byte 1Bh followed by the character 1 gives \0331, which C++ reads as \033
  // and then 1, since an octal escape ends after three digits.
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  return out + "\"";
}

// Sixteen bytes go on a line. The three spaces after the line break and the one leading each value
// make a four-space indent. The comma after the last value is legal in an initializer list.
void byte_array(std::ostringstream& out, const char* declaration, const std::vector<uint8_t>& bytes) {
  out << declaration << " = {";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    char text[8];
    std::snprintf(text, sizeof text, " 0x%02X,", bytes[i]);
    out << text;
  }
  out << "\n};\n\n";
}

// Each string passes through literal, so titles with quotes or CP437 bytes come out as valid C++.
// The array sizes stand in the declaration text, not here, and have to agree with the number of
// strings passed.
template <typename Strings>
void string_array(std::ostringstream& out, const char* declaration, const Strings& strings) {
  out << declaration << " = {\n";
  for (const std::string& s : strings) out << "    " << literal(s) << ",\n";
  out << "};\n\n";
}

}  // namespace

// Needs the catalogue already loaded, because the menu image is checked against it. Faults go into
// problems instead of ending the work, so a bad image doesn't hide faults in the others or in the
// font.
BuiltinScreens load_builtin(const BuildPaths& paths, const Catalogue& catalogue, Problems& problems) {
  BuiltinScreens screens;
  const fs::path images = paths.images_dir;
  const std::string title_path = (images / "title.ans").string();
  const std::string menu_path = (images / "menu.ans").string();
  const std::string exit_path = (images / "exit.ans").string();
  const std::string help_path = (images / "help.ans").string();
  screens.title = load_image(title_path, problems);
  screens.menu = load_image(menu_path, problems);
  screens.exit = load_image(exit_path, problems);
  screens.help = load_image(help_path, problems);
  check_title_image(screens.title, title_path, problems);
  check_menu_image(screens.menu, catalogue, menu_path, problems);
  check_exit_image(screens.exit, exit_path, problems);
  check_help_image(screens.help, help_path, problems);

  std::string font_text;
  if (!read_file(paths.font_path, font_text)) {
    problems.add(paths.font_path, "cannot read");
  } else {
    screens.font = parse_font(font_text, paths.font_path, problems);
    check_font(screens.font, paths.font_path, problems);
  }
  return screens;
}

// Articles and art are taken in table order, and that order is the layout of the two data files. A
// source that can't be read is left out of the bytes, which would shift all later ones; the
// problem recorded with it keeps such data from being written.
IssueData load_issue(const std::string& issue_dir, Problems& problems) {
  IssueData issue;
  const fs::path dir = issue_dir;
  const std::string catalogue_path = (dir / "catalogue.txt").string();
  std::string text;
  if (!read_file(catalogue_path, text)) {
    problems.add(catalogue_path, "cannot read");
    return issue;
  }
  issue.catalogue = parse_catalogue(text, catalogue_path, problems);

  for (int i = 0; i < kArticleCount; ++i) {
    const ArticleEntry& entry = issue.catalogue.articles[i];
    if (entry.source.empty() || !source_path_fault(entry.source).empty()) continue;
    const std::string path = (dir / entry.source).string();
    std::string source;
    if (!read_file(path, source)) {
      // The fault is pinned to the catalogue line that names the source, since that is where a
      // wrong file name would be corrected.
      problems.add(catalogue_path, entry.source_line, "cannot read article source " + path);
      continue;
    }
    ScreenText lines = convert_article(source, path, problems);
    const int wanted = kFixedArticles[i].line_count;
    if (lines.rows() != wanted)
      problems.add(path, "has " + std::to_string(lines.rows()) + " lines; article " + std::to_string(i) +
                             " must have exactly " + std::to_string(wanted));
    // Brings the block to the row count of the fixed table, the same table catalogue_source writes
    // out as article_line_counts, so data and table agree on where each article starts.
    lines.resize(wanted);
    append(issue.articles_dat, lines);
  }

  for (int i = 0; i < kArtPieces; ++i) {
    const ArtEntry& entry = issue.catalogue.art[i];
    if (entry.source.empty() || !source_path_fault(entry.source).empty()) continue;
    const std::string path = (dir / entry.source).string();
    std::string source;
    if (!read_file(path, source)) {
      problems.add(catalogue_path, entry.source_line, "cannot read art source " + path);
      continue;
    }
    ScreenText lines = parse_ansi(source, path, problems).screen;
    const int wanted = kArtLineCounts[i];
    if (lines.rows() != wanted)
      problems.add(path, "has " + std::to_string(lines.rows()) + " rows; art piece " + std::to_string(i) +
                             " must have exactly " + std::to_string(wanted));
    lines.resize(wanted);
    append(issue.art_dat, lines);
  }
  return issue;
}

// Uses the same row counts as a real issue, so both data files have the size and offsets the
// generated tables describe. No problems are recorded, as there are no sources to check.
IssueData placeholder_issue() {
  IssueData issue;
  issue.catalogue = placeholder_catalogue();
  const std::string notice = "PLACEHOLDER - the issue's sources are not written yet";
  for (int i = 0; i < kArticleCount; ++i) {
    ScreenText lines(kFixedArticles[i].line_count);
    put_text(lines, 0, 0, notice, 0x0E);
    put_text(lines, 1, 0, "Placeholder article " + std::to_string(i), 0x0F);
    for (int r = 2; r < lines.rows(); ++r)
      put_text(lines, r, 0, "placeholder line " + std::to_string(r), kPlainAttribute);
    append(issue.articles_dat, lines);
  }
  for (int i = 0; i < kArtPieces; ++i) {
    ScreenText lines(kArtLineCounts[i]);
    put_text(lines, 0, 0, notice, 0x0E);
    for (int r = 1; r < lines.rows(); ++r) {
      // The remainder runs from 0 to 14, so the attribute stays within 1 to 15: never 0, which
      // would be black on black. In piece 0, row 1 gets 2, row 14 gets 15 and row 15 starts again
      // at 1; each further piece is shifted by one.
      const uint8_t attribute = static_cast<uint8_t>(1 + (r + i) % 15);
      // Only even columns are set; the odd ones keep the blank fill.
      for (int c = 0; c < kColumns; c += 2) lines.set(r, c, 0xB1, attribute);
    }
    append(issue.art_dat, lines);
  }
  return issue;
}

// The array sizes are rows times 160 bytes: 23 rows make 3680, 25 make 4000, 20 make 3200 and 13
// make 2080. A change to an image's height must be made here too.
std::string builtin_source(const BuiltinScreens& screens, bool placeholder_issue) {
  std::ostringstream out;
  out << "// Made by qvbuild from data/images and data/font; edit those, not this.\n";
  if (placeholder_issue) out << "// Built against the placeholder issue.\n";
  out << "#include \"data/builtin.h\"\n\n";
  byte_array(out, "const uint8_t title_screen_image[3680]", screens.title.bytes());
  byte_array(out, "const uint8_t menu_background_image[4000]", screens.menu.bytes());
  byte_array(out, "const uint8_t reader_frame_image[4000]", screens.menu.bytes());
  byte_array(out, "const uint8_t exit_screen_image[3200]", screens.exit.bytes());
  byte_array(out, "const uint8_t help_screen_image[2080]", screens.help.bytes());
  byte_array(out, "const uint8_t screen_font[4096]", std::vector<uint8_t>(screens.font.begin(), screens.font.end()));
  return out.str();
}

// The char array sizes count the terminating zero, and C++ rejects a literal that doesn't fit. A
// title can thus hold 39 bytes, an author or section 14, a save name 12 and the banner 79;
// anything longer stops the generated file from compiling.
std::string catalogue_source(const Catalogue& catalogue) {
  std::ostringstream out;
  out << "// Made by qvbuild from the issue's catalogue.txt; edit that, not this.\n";
  if (catalogue.placeholder) out << "// PLACEHOLDER: the issue's sources were not there when this was made.\n";
  out << "#include \"content/catalogue.h\"\n\n";

  std::vector<std::string> sections, titles, authors, save_names, art_titles, art_artists;
  for (int i = 0; i < kArticleEntries; ++i) {
    const FixedArticleEntry& fixed = kFixedArticles[i];
    sections.push_back(fixed.section);
    // Entries below kArticleCount take their texts from the catalogue; those above it have fixed
    // titles and no save name, which is why article_save_names is the shorter array.
    if (i < kArticleCount) {
      titles.push_back(catalogue.articles[i].title);
      authors.push_back(catalogue.articles[i].author);
      save_names.push_back(catalogue.articles[i].save_name);
    } else {
      titles.push_back(fixed.title);
      authors.push_back(fixed.author);
    }
  }
  for (int i = 0; i < kArtPieces; ++i) {
    art_titles.push_back(catalogue.art[i].title);
    art_artists.push_back(catalogue.art[i].artist);
  }
  // The art list ends with an entry for quitting, which has no artist. The empty string keeps both
  // arrays the same length, so one index serves both.
  art_titles.push_back(kArtQuitTitle);
  art_artists.push_back("");

  string_array(out, "const char article_sections[kArticleEntries][15]", sections);
  out << "const uint8_t article_label_rows[kArticleEntries] = {";
  // The cast makes the stream print a number; a char-sized value would come out as a character.
  for (int i = 0; i < kArticleEntries; ++i) out << (i ? ", " : "") << int(kFixedArticles[i].label_row);
  out << "};\n\n";
  string_array(out, "const char article_titles[kArticleEntries][40]", titles);
  string_array(out, "const char article_authors[kArticleEntries][15]", authors);
  out << "const int16_t article_line_counts[13] = {";
  for (int i = 0; i < 13; ++i) out << (i ? ", " : "") << kFixedArticles[i].line_count;
  out << "};\n\n";
  string_array(out, "const char article_save_names[kArticleCount][13]", save_names);
  out << "const char issue_banner[80] = " << literal(issue_banner(catalogue)) << ";\n\n";
  string_array(out, "const char art_titles[kArtEntries][30]", art_titles);
  string_array(out, "const char art_artists[kArtEntries][30]", art_artists);
  out << "const int16_t art_line_counts[kArtPieces] = {";
  for (int i = 0; i < kArtPieces; ++i) out << (i ? ", " : "") << kArtLineCounts[i];
  out << "};\n\n";
  out << "const uint8_t art_kinds[kArtPieces] = {";
  for (int i = 0; i < kArtPieces; ++i) out << (i ? ", " : "") << int(kArtKindText);
  out << "};\n";
  return out.str();
}

// Runs in two stages: everything is loaded and checked first, and output begins only when no
// problem was recorded. Progress goes to log, faults to errors.
int build_issue(const BuildPaths& paths, std::ostream& log, std::ostream& errors) {
  Problems problems;
  IssueData issue;
  const fs::path catalogue_path = fs::path(paths.issue_dir) / "catalogue.txt";
  if (paths.force_placeholder) {
    log << "qvbuild: building the PLACEHOLDER issue, as asked\n";
    issue = placeholder_issue();
  } else if (fs::exists(catalogue_path)) {
    issue = load_issue(paths.issue_dir, problems);
  } else {
    log << "qvbuild: " << catalogue_path.string()
        << " not found; building the PLACEHOLDER issue so the program can be built\n";
    issue = placeholder_issue();
  }
  // Runs even when load_issue has found faults, so one run lists those of the issue and of the
  // built-in screens together.
  const BuiltinScreens screens = load_builtin(paths, issue.catalogue, problems);

  if (problems.any()) {
    for (const std::string& message : problems.messages()) errors << message << "\n";
    errors << "qvbuild: " << problems.messages().size() << " problem(s); nothing written\n";
    return 1;
  }

  const fs::path generated = paths.generated_dir;
  const fs::path data = paths.data_dir;
  // Both source texts are complete in memory before the first file is replaced.
  const std::string builtin = builtin_source(screens, issue.catalogue.placeholder);
  const std::string catalogue = catalogue_source(issue.catalogue);
  const bool written =
      write_file(generated / "issue_builtin.cpp", builtin.data(), builtin.size(), errors) &&
      write_file(generated / "issue_catalogue.cpp", catalogue.data(), catalogue.size(), errors) &&
      write_file(data / "articles.dat", issue.articles_dat.data(), issue.articles_dat.size(), errors) &&
      write_file(data / "art.dat", issue.art_dat.data(), issue.art_dat.size(), errors);
  // The && chain stops at the first failed write, and write_file has already put the reason on
  // errors.
  if (!written) return 1;
  log << "qvbuild: wrote articles.dat (" << issue.articles_dat.size() << " bytes), art.dat (" << issue.art_dat.size()
      << " bytes) and the program's tables\n";
  return 0;
}

}  // namespace qvbuild
