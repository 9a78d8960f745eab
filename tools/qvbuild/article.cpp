// Turning article sources into screen lines.
#include "tools/qvbuild/article.h"

#include "tools/qvbuild/cp437.h"

namespace qvbuild {
namespace {

// Converts UTF-8 article text into screen cells, each a code page 437 character with a colour
// attribute. convert_article cuts the text into lines and hands each one, with its row, to
// convert_article_line, which decodes it, takes colour marks out of the text and writes the
// remaining characters from the left. A fault ends only its own line: it is recorded under the
// path and line number, and the next line is still converted.
int hex_value(char32_t ch) {
  if (ch >= '0' && ch <= '9') return static_cast<int>(ch - '0');
  if (ch >= 'A' && ch <= 'F') return static_cast<int>(ch - 'A' + 10);
  if (ch >= 'a' && ch <= 'f') return static_cast<int>(ch - 'a' + 10);
  return -1;
}

}  // namespace

std::optional<std::string> convert_article_line(std::string_view source, ScreenText& out, int row) {
  // Done before decoding, so that empty and faulty lines keep their row and later lines stay in
  // place.
  if (out.rows() <= row) out.resize(row + 1);
  const Utf8Result decoded = decode_utf8(source);
  if (!decoded.ok) return "malformed UTF-8 at byte " + std::to_string(decoded.bad_offset + 1) + " of the line";
  const std::u32string& text = decoded.text;

  // Each line starts in the plain colour; a mark does not carry over to the next.
  uint8_t attribute = kPlainAttribute;
  int column = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t ch = text[i];
    uint8_t code = 0;
    if (ch == '{') {
      if (i + 1 < text.size() && text[i + 1] == '{') {
        code = '{';
        ++i;
      } else {
        const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        // The length test comes before text[i + 3] is read, so a mark cut off by the line's end is
        // reported.
        if (high < 0 || low < 0 || i + 3 >= text.size() || text[i + 3] != '}')
          return "column " + std::to_string(i + 1) + ": bad colour mark (use {XX} with two hex digits, or {{ for '{')";
        // {1F} gives 1 x 16 + 15 = 31, used for the characters after it.
        attribute = static_cast<uint8_t>(high * 16 + low);
        i += 3;
        continue;
      }
    } else if (ch == '\t') {
      return "column " + std::to_string(i + 1) + ": tab character (use spaces)";
    } else {
      auto mapped = unicode_to_cp437(ch);
      if (!mapped)
        return "column " + std::to_string(i + 1) + ": " + unicode_name(ch) + " has no code page 437 character";
      code = *mapped;
      // Articles are shown in the magazine's own font, which draws the
      // position bar's pieces on these codes.
      if (code >= 0xB8 && code <= 0xC2)
        return "column " + std::to_string(i + 1) + ": " + unicode_name(ch) +
               " shows as a position-bar piece in the screen font (codes B8h-C2h)";
    }
    // Tested only when a cell is due, so colour marks take no width. Cells written before a fault
    // stay in place.
    if (column >= kColumns) return "line is longer than 80 characters";
    out.set(row, column++, code, attribute);
  }
  return std::nullopt;
}

ScreenText convert_article(std::string_view text, const std::string& path, Problems& problems) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  ScreenText screen;
  int line_number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline; one that ends the text adds no further row.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    if (auto fault = convert_article_line(line, screen, line_number - 1)) problems.add(path, line_number, *fault);
    start = end + 1;
  }
  return screen;
}

}  // namespace qvbuild
