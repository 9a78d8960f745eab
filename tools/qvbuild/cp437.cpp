// The code page 437 table and UTF-8 decoding for the text sources.
#include "tools/qvbuild/cp437.h"

#include "machine/cp437.h"

#include <cstdio>
#include <map>

namespace qvbuild {
namespace {

// Characters that have no glyph of their own but whose look-alike is the
// conventional stand-in.
constexpr std::pair<char32_t, uint8_t> kAliases[] = {
    {0x03B2, 0xE1},  // Greek beta -> sharp s
    {0x03BC, 0xE6},  // Greek mu -> micro sign
    {0x2126, 0xEA},  // ohm sign -> Omega
    {0x2211, 0xE4},  // n-ary summation -> Sigma
    {0x2208, 0xEE},  // element of -> epsilon
    {0x2205, 0xED},  // empty set -> phi
    {0x03D5, 0xED},  // phi symbol -> phi
    {0x2302, 0x7F},  // house
};

const std::map<char32_t, uint8_t>& reverse_table() {
  static const std::map<char32_t, uint8_t> table = [] {
    std::map<char32_t, uint8_t> t;
    for (int c = 1; c < 256; ++c) t.emplace(cp437_to_unicode(static_cast<uint8_t>(c)), static_cast<uint8_t>(c));
    for (const auto& [ch, code] : kAliases) t.emplace(ch, code);
    return t;
  }();
  return table;
}

}  // namespace

char32_t cp437_to_unicode(uint8_t code) {
  // The screen's own table, except that 00h stays a NUL here: sources never
  // name it.
  return code == 0 ? 0 : machine::cp437_to_unicode[code];
}

std::optional<uint8_t> unicode_to_cp437(char32_t ch) {
  // Plain ASCII text and space first; the control codes are not text.
  if (ch >= 0x20 && ch < 0x7F) return static_cast<uint8_t>(ch);
  if (ch < 0x20 || ch == 0x7F) return std::nullopt;
  const auto& table = reverse_table();
  auto it = table.find(ch);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

Utf8Result decode_utf8(std::string_view bytes) {
  Utf8Result result;
  size_t i = 0;
  while (i < bytes.size()) {
    const uint8_t lead = static_cast<uint8_t>(bytes[i]);
    int extra = 0;
    char32_t ch = 0;
    char32_t min_value = 0;
    if (lead < 0x80) {
      ch = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1, ch = lead & 0x1F, min_value = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2, ch = lead & 0x0F, min_value = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3, ch = lead & 0x07, min_value = 0x10000;
    } else {
      result.ok = false, result.bad_offset = i;
      return result;
    }
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= bytes.size() || (static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) {
        result.ok = false, result.bad_offset = i;
        return result;
      }
      ch = (ch << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    if (ch < min_value || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) {
      result.ok = false, result.bad_offset = i;
      return result;
    }
    result.text.push_back(ch);
    i += extra + 1;
  }
  return result;
}

std::optional<std::string> utf8_to_cp437(std::string_view utf8, char32_t* bad) {
  const Utf8Result decoded = decode_utf8(utf8);
  if (!decoded.ok) {
    if (bad) *bad = 0xFFFD;
    return std::nullopt;
  }
  std::string out;
  for (char32_t ch : decoded.text) {
    auto code = unicode_to_cp437(ch);
    if (!code) {
      if (bad) *bad = ch;
      return std::nullopt;
    }
    out.push_back(static_cast<char>(*code));
  }
  return out;
}

std::string unicode_name(char32_t ch) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(ch));
  return text;
}

}  // namespace qvbuild
