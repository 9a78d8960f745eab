// Code page 437, the character set of the screen: the Unicode character each
// byte shows, the way back, and a UTF-8 decoder for the text sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvbuild {

// Control codes 01h-1Fh and 7Fh give their glyphs (smileys, arrows, ...);
// 00h gives U+0000.
char32_t cp437_to_unicode(uint8_t code);

// The byte that shows ch, if any. A few look-alikes map too (Greek small
// beta to the sharp s, micro sign and Greek mu to the same byte, and so on).
std::optional<uint8_t> unicode_to_cp437(char32_t ch);

struct Utf8Result {
  std::u32string text;
  bool ok = true;
  size_t bad_offset = 0;  // byte offset of the first malformed sequence
};
Utf8Result decode_utf8(std::string_view bytes);

// Text as it will be stored for the screen: UTF-8 mapped to CP437 bytes.
// Returns the offending character in *bad (and nullopt) when one has no code.
std::optional<std::string> utf8_to_cp437(std::string_view utf8, char32_t* bad);

// "U+2019" style name of a character, for messages.
std::string unicode_name(char32_t ch);

}  // namespace qvbuild
