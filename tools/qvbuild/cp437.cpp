// The code page 437 table and UTF-8 decoding for the text sources.
#include "tools/qvbuild/cp437.h"

#include <cstdio>
#include <map>

namespace qvbuild {
namespace {

// Glyphs of 00h-1Fh as the screen shows them (00h is blank).
constexpr char32_t kLowGlyphs[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

constexpr char32_t kHighGlyphs[128] = {
    // 80h
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 90h
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // A0h
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // B0h
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // C0h
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // D0h
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // E0h
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // F0h
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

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
  if (code < 0x20) return kLowGlyphs[code];
  if (code == 0x7F) return 0x2302;
  if (code < 0x80) return code;
  return kHighGlyphs[code - 0x80];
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
