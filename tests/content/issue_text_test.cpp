// The issue's own text, read as a proofreader reads it: lines set in the
// middle are in the middle, the credits name the tune as the module names
// itself, and a price says what it is in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kArticles = fs::path(QV_SOURCE_DIR) / "content/issue/articles";

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A source line as it shows: the attribute marks taken out, one code point
// per screen cell.
std::u32string shown(const std::string& line) {
  std::u32string cells;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '{' && i + 1 < line.size() && line[i + 1] == '{') {
      cells += U'{';
      i += 2;
      continue;
    }
    if (line[i] == '{' && i + 3 < line.size() && line[i + 3] == '}' && std::isxdigit(uint8_t(line[i + 1])) &&
        std::isxdigit(uint8_t(line[i + 2]))) {
      i += 4;
      continue;
    }
    uint8_t b = uint8_t(line[i]);
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t c = extra == 0 ? b : char32_t(b & (0x3F >> extra));
    for (int k = 1; k <= extra && i + k < line.size(); ++k) c = (c << 6) | (uint8_t(line[i + k]) & 0x3F);
    cells += c;
    i += size_t(extra) + 1;
  }
  return cells;
}

// Blanks, box drawing, blocks and shades, and the small dots and squares
// the issue decorates with: the frame of a line, not its words.
bool decoration(char32_t c) {
  return c == U' ' || (c >= 0x2500 && c <= 0x259F) || c == 0x25A0 || c == 0x2219 || c == 0x00B7;
}

std::vector<fs::path> article_files() {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(kArticles))
    if (e.path().extension() == ".txt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A line whose words stand well in from the left and about as far from the
// right (a title band, a closing line) is set in the middle: its words are
// centred to within one cell. Right-aligned signatures and pictures with a
// caption beside them are far from that and are left alone.
TEST(IssueText, LinesSetInTheMiddleAreCentred) {
  for (const fs::path& file : article_files()) {
    std::vector<std::string> lines = split_lines(read_text(file));
    for (size_t n = 0; n < lines.size(); ++n) {
      std::u32string cells = shown(lines[n]);
      cells.resize(80, U' ');
      int first = -1, last = -1;
      for (int c = 0; c < 80; ++c)
        if (!decoration(cells[size_t(c)])) {
          if (first < 0) first = c;
          last = c;
        }
      if (first < 0) continue;
      int left = first, right = 79 - last;
      if (left < 8 || std::abs(left - right) > 12) continue;
      EXPECT_LE(std::abs(left - right), 1) << file.filename().string() << ":" << n + 1 << ": " << left
                                           << " cells before the words, " << right << " after";
    }
  }
}

// The tune is credited under the name the module gives itself.
TEST(IssueText, MusicCreditNamesTheModule) {
  std::string score = read_text(fs::path(QV_SOURCE_DIR) / "music/score.txt");
  std::smatch title;
  ASSERT_TRUE(std::regex_search(score, title, std::regex("\\ntitle ([^\\n]+)")));
  std::string welcome = read_text(kArticles / "welcome.txt");
  std::smatch credit;
  ASSERT_TRUE(std::regex_search(welcome, credit, std::regex("Music \"([^\"]+)\"")));
  EXPECT_EQ(credit[1].str(), title[1].str());
}

// Prices carry their currency, as "eleven pounds" in the shareware column
// does: no "costs about 35", no "45 on disk", no bare figure in the sound
// column's price table. (The pound sign is not ASCII: '#' below.)
TEST(IssueText, PricesSayWhatTheyAreIn) {
  const std::regex bare_price(R"(costs? about \d|under a hundred(?! pounds)|(^|[^#\d])\d+ on (disk|CD)\b)");
  const std::regex price_cell(R"((none|KB|MB) +(\S))");
  for (const fs::path& file : article_files()) {
    std::vector<std::string> lines = split_lines(read_text(file));
    bool in_price_table = false;
    for (size_t n = 0; n < lines.size(); ++n) {
      std::u32string cells = shown(lines[n]);
      std::string plain;
      for (char32_t c : cells) plain += c < 0x80 ? char(c) : '#';
      std::string where = file.filename().string() + ":" + std::to_string(n + 1);
      EXPECT_FALSE(std::regex_search(plain, bare_price)) << where << ": " << plain;
      // The table runs from its header to the rule under it.
      if (plain.find("Street price") != std::string::npos) {
        in_price_table = true;
      } else if (cells.find(U'\u2500') != std::u32string::npos) {
        in_price_table = false;
      } else if (in_price_table) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(plain, m, price_cell)) << where;
        EXPECT_EQ(m[2].str(), "#") << where << ": a price without its pound sign";
      }
    }
  }
}

}  // namespace
