// Reading catalogue.txt and checking it against the magazine's fixed layout.
#include "tools/qvbuild/catalogue.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "tools/qvbuild/cp437.h"

namespace qvbuild {

// Turns catalogue text into a Catalogue and checks it along the way. parse_catalogue walks the
// lines, cuts them with split_fields and hands the pieces to parse_number, screen_field,
// source_path_fault and save_name_fault. Faults are collected in Problems and parsing goes on, so
// the returned Catalogue may be incomplete when something was reported. placeholder_catalogue
// builds one from the same table without any text. In the table a section's entries share one
// label row, 5 plus the index of its first entry: Review starts at index 5 and has row 10.
const FixedArticleEntry kFixedArticles[kArticleEntries] = {
    {"Editorial", 5, 67, "Welcome/Credits", nullptr},
    {"Editorial", 5, 71, nullptr, nullptr},
    {"Aspects", 7, 146, nullptr, nullptr},
    {"Aspects", 7, 75, nullptr, nullptr},
    {"Aspects", 7, 87, nullptr, nullptr},
    {"Review", 10, 73, nullptr, nullptr},
    {"Review", 10, 131, nullptr, nullptr},
    {"Review", 10, 251, nullptr, nullptr},
    {"Review", 10, 37, nullptr, nullptr},
    {"Literature", 14, 162, nullptr, nullptr},
    {"Literature", 14, 126, nullptr, nullptr},
    {"Gaming Matter", 16, 86, nullptr, nullptr},
    {"Art", 17, 0, "Gaming Related Art", ""},
    {"Enough", 18, 0, "Quit", ""},
};

const int16_t kArtLineCounts[kArtPieces] = {113, 114, 125, 192};
const char kArtQuitTitle[] = "Quit to Main";

namespace {

// Carriage returns are stripped from the right end only, which lets CR LF files through the LF
// split in parse_catalogue. Text of nothing but blanks gives an empty string, because last stops
// at first.
std::string trim(std::string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
  while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
  return std::string(text.substr(first, last - first));
}

std::vector<std::string> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // A separator is a bar with a space on both sides, so a bare '|' stays part of its field. An
    // empty field needs two spaces between its bars: "a |  | b" gives a, nothing and b, while "a |
    // | b" gives a and "| b".
    const size_t bar = line.find(" | ", start);
    if (bar == std::string_view::npos) {
      // The remainder is pushed even when empty, so there is at least one field and
      // parse_catalogue can read fields[0].
      fields.push_back(trim(line.substr(start)));
      return fields;
    }
    fields.push_back(trim(line.substr(start, bar - start)));
    start = bar + 3;
  }
}

// A small decimal number, or -1.
int parse_number(const std::string& text) {
  // Four digits keep the value to 9999 at most, so the int cannot overflow. Signs and spaces give
  // -1, which the callers' range checks catch; leading zeros are accepted, so "07" is 7.
  if (text.empty() || text.size() > 4) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Converts a UTF-8 field to CP437 and checks its width; false on a fault.
bool screen_field(const std::string& utf8, const char* what, size_t width, const std::string& path, int line,
                  Problems& problems, std::string& out) {
  char32_t bad = 0;
  // bad receives the first character without a code, or U+FFFD when the bytes are not valid UTF-8,
  // so the message can name something in both cases.
  auto converted = utf8_to_cp437(utf8, &bad);
  if (!converted) {
    problems.add(path, line, std::string(what) + ": " + unicode_name(bad) + " has no code page 437 character");
    return false;
  }
  for (unsigned char c : *converted) {
    // Real control characters were already refused by the conversion. What is caught here is a
    // symbol whose glyph sits in the control range: an up arrow, U+2191, becomes 18h.
    if (c < 0x20) {
      problems.add(path, line, std::string(what) + ": control character");
      return false;
    }
  }
  // Width is counted after conversion, in screen cells: an accented letter takes two bytes in
  // UTF-8 but one here. An empty field passes, so callers that need text test for it themselves.
  if (converted->size() > width) {
    problems.add(path, line,
                 std::string(what) + " \"" + utf8 + "\" is " + std::to_string(converted->size()) +
                     " characters; at most " + std::to_string(width) + " fit");
    return false;
  }
  // Written only on success; after a fault out keeps the value it had.
  out = *converted;
  return true;
}

}  // namespace

// The name is split at its first dot, so a second dot lands in the extension and fails the
// character test: "A.B.C" has the extension "B.C", short enough but refused for its '.'. An empty
// result means no fault.
std::string save_name_fault(std::string_view name) {
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8) return "needs a name of 1 to 8 characters";
  // A name may do without a dot, but a dot needs something after it: "README" passes and "README."
  // does not.
  if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3))
    return "needs an extension of 1 to 3 characters after the dot";
  static const std::string_view kAllowedPunctuation = "!#$%&'()-@^_`{}~";
  for (std::string_view part : {base, extension}) {
    for (char c : part) {
      // The cast is needed because isalnum is undefined for negative values, which a plain char
      // above 7Fh can have.
      if (!std::isalnum(static_cast<unsigned char>(c)) && kAllowedPunctuation.find(c) == std::string_view::npos)
        return std::string("character '") + c + "' is not allowed in a DOS file name";
    }
  }
  // DOS opens these as devices whatever the extension: a save would go to
  // the printer or the console instead of a file.
  std::string upper_base(base);
  // The device names below are in upper case, so "con.txt" must be raised to match CON.
  for (char& c : upper_base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  for (const char* device : kDevices) {
    if (upper_base == device) return "\"" + upper_base + "\" is a DOS device, not a file";
  }
  return {};
}

std::string source_path_fault(std::string_view path) {
  // Has to come first, since front() below needs a character to read.
  if (path.empty()) return "empty source path";
  if (path.front() == '/' || path.front() == '\\' || path.find(':') != std::string_view::npos)
    return "source path must be relative to the issue directory";
  if (path.find('\\') != std::string_view::npos) return "use '/' in source paths";
  size_t start = 0;
  // The <= gives a path ending in '/' one more pass with an empty part, so "art/" is refused. For
  // "a/b" the parts start at 0 and 2; start then becomes 4, past the size of 3, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "..") return "source path must stay inside the issue directory";
    if (part.empty()) return "empty part in source path";
    start = end + 1;
  }
  return {};
}

Catalogue parse_catalogue(std::string_view text, const std::string& path, Problems& problems) {
  Catalogue catalogue;
  // These flags outlive the loop: duplicates are found while reading, gaps only once the whole
  // text has been read.
  bool issue_seen = false;
  std::array<bool, kArticleCount> article_seen{};
  std::array<bool, kArtPieces> art_seen{};
  std::vector<std::string> save_names_upper;

  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed runs to the end of the text; start then lies past the end
    // and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    // Counted before the skip below, so blank and comment lines keep the reported numbers in step
    // with the file.
    ++line_number;
    if (line.empty() || line[0] == '#') continue;

    const std::vector<std::string> fields = split_fields(line);
    const std::string& kind = fields[0];
    // A wrong count drops the whole line, because its fields can no longer be matched to their
    // meaning. Unless another line supplies the entry, it is also reported as missing at the end.
    auto expect_fields = [&](size_t count, const char* layout) {
      if (fields.size() == count) return true;
      problems.add(path, line_number,
                   kind + " line has " + std::to_string(fields.size()) + " fields; expected " + layout);
      return false;
    };

    if (kind == "issue") {
      if (!expect_fields(4, "issue | number | title | date")) continue;
      // A second issue line is reported but still read over the first.
      if (issue_seen) problems.add(path, line_number, "second issue line");
      issue_seen = true;
      catalogue.issue_number = parse_number(fields[1]);
      if (catalogue.issue_number < 1)
        problems.add(path, line_number, "issue number \"" + fields[1] + "\" is not a number from 1");
      screen_field(fields[2], "issue title", kBannerWidth, path, line_number, problems, catalogue.issue_title);
      screen_field(fields[3], "issue date", kBannerWidth, path, line_number, problems, catalogue.issue_date);
      if (catalogue.issue_title.empty() || catalogue.issue_date.empty())
        problems.add(path, line_number, "issue title and date must not be empty");
      // Title and date may each fill the banner width alone, so their sum needs its own test. The
      // fixed words take 24 characters; with a one-digit number, 54 of the 79 are left for title
      // and date together.
      const std::string banner = issue_banner(catalogue);
      if (banner.size() > kBannerWidth)
        problems.add(path, line_number,
                     "banner \"" + banner + "\" is " + std::to_string(banner.size()) + " characters; at most " +
                         std::to_string(kBannerWidth) + " fit");
    } else if (kind == "article") {
      if (!expect_fields(6, "article | index | title | author | source | save name")) continue;
      const int index = parse_number(fields[1]);
      if (index < 0 || index >= kArticleCount) {
        problems.add(path, line_number, "article index \"" + fields[1] + "\" is not 0 to 11");
        continue;
      }
      if (article_seen[index]) problems.add(path, line_number, "article " + std::to_string(index) + " is listed twice");
      // Set whatever the other fields hold, so an article with a faulty field is not also called
      // missing.
      article_seen[index] = true;
      ArticleEntry& entry = catalogue.articles[index];
      entry.source_line = line_number;
      screen_field(fields[2], "title", kArticleTitleWidth, path, line_number, problems, entry.title);
      screen_field(fields[3], "author", kArticleAuthorWidth, path, line_number, problems, entry.author);
      const FixedArticleEntry& fixed = kFixedArticles[index];
      // Among the articles only index 0 has a fixed title. The comparison is between CP437 bytes,
      // after conversion.
      if (fixed.title && entry.title != fixed.title)
        problems.add(path, line_number, "article " + std::to_string(index) + " must be titled \"" + fixed.title + "\"");
      // Tests the raw field, not entry.title, so a title that screen_field refused is not also
      // called empty.
      if (fields[2].empty()) problems.add(path, line_number, "article " + std::to_string(index) + " has no title");
      const std::string path_fault = source_path_fault(fields[4]);
      if (!path_fault.empty()) problems.add(path, line_number, path_fault);
      entry.source = fields[4];
      const std::string name_fault = save_name_fault(fields[5]);
      if (!name_fault.empty()) {
        problems.add(path, line_number, "save name \"" + fields[5] + "\" " + name_fault);
      } else {
        // DOS file names ignore case, so Intro.txt and INTRO.TXT are one file. Only the comparison
        // uses upper case; the entry keeps the spelling of the source.
        std::string upper = fields[5];
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Two articles saving under one name would overwrite each other.
        if (std::find(save_names_upper.begin(), save_names_upper.end(), upper) != save_names_upper.end())
          problems.add(path, line_number, "save name \"" + fields[5] + "\" is used by another article");
        save_names_upper.push_back(upper);
      }
      entry.save_name = fields[5];
    } else if (kind == "art") {
      if (!expect_fields(5, "art | index | title | artist | source")) continue;
      const int index = parse_number(fields[1]);
      if (index < 0 || index >= kArtPieces) {
        problems.add(path, line_number, "art index \"" + fields[1] + "\" is not 0 to 3");
        continue;
      }
      if (art_seen[index]) problems.add(path, line_number, "art piece " + std::to_string(index) + " is listed twice");
      art_seen[index] = true;
      ArtEntry& entry = catalogue.art[index];
      entry.source_line = line_number;
      screen_field(fields[2], "title", kArtTitleWidth, path, line_number, problems, entry.title);
      screen_field(fields[3], "artist", kArtArtistWidth, path, line_number, problems, entry.artist);
      if (fields[2].empty()) problems.add(path, line_number, "art piece " + std::to_string(index) + " has no title");
      const std::string path_fault = source_path_fault(fields[4]);
      if (!path_fault.empty()) problems.add(path, line_number, path_fault);
      entry.source = fields[4];
    } else {
      problems.add(path, line_number, "unknown line kind \"" + kind + "\" (expected issue, article or art)");
    }
  }

  // Reported without a line number, since no single line is at fault.
  if (!issue_seen) problems.add(path, "no issue line");
  for (int i = 0; i < kArticleCount; ++i) {
    if (!article_seen[i]) problems.add(path, "article " + std::to_string(i) + " is missing");
  }
  for (int i = 0; i < kArtPieces; ++i) {
    if (!art_seen[i]) problems.add(path, "art piece " + std::to_string(i) + " is missing");
  }
  return catalogue;
}

// Source paths stay empty and source_line stays 0, because no catalogue text stands behind these
// entries.
Catalogue placeholder_catalogue() {
  Catalogue catalogue;
  catalogue.placeholder = true;
  catalogue.issue_number = 3;
  catalogue.issue_title = "Marrowind";
  catalogue.issue_date = "March 1996";
  for (int i = 0; i < kArticleCount; ++i) {
    ArticleEntry& entry = catalogue.articles[i];
    entry.title = kFixedArticles[i].title ? kFixedArticles[i].title : "Placeholder article " + std::to_string(i);
    entry.author = "placeholder";
    // The padding keeps the number at two digits, so the names are distinct and fit 8.3: 3 gives
    // PLACE03.TXT and 11 gives PLACE11.TXT.
    entry.save_name = (i < 10 ? "PLACE0" : "PLACE") + std::to_string(i) + ".TXT";
  }
  for (int i = 0; i < kArtPieces; ++i) {
    catalogue.art[i].title = "Placeholder art " + std::to_string(i);
    catalogue.art[i].artist = "placeholder";
  }
  return catalogue;
}

// parse_catalogue measures this very string, so longer fixed wording leaves less room for title
// and date.
std::string issue_banner(const Catalogue& catalogue) {
  return "Quiverlight Issue " + std::to_string(catalogue.issue_number) + " - " + catalogue.issue_title + " - " +
         catalogue.issue_date;
}

}  // namespace qvbuild
