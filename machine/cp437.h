// The PC's character set (code page 437) as Unicode: used to build the
// ROM fonts and by everything that shows screen cells as host text.
#pragma once

namespace machine {

// Codes 00h-1Fh and 7Fh are the symbols the PC's font draws for them, not
// controls. 00h maps to a space: its glyph is blank.
extern const char32_t cp437_to_unicode[256];

}  // namespace machine
