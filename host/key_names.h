// Key names as the key scripts and the front ends spell them, and the PC
// keyboard's set-1 make codes they stand for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace machine {
class Keyboard;
}

namespace host {

// Set-1 make codes of the keys the front ends use.
namespace make {
constexpr uint8_t kEsc = 0x01;
constexpr uint8_t kBackspace = 0x0E;
constexpr uint8_t kTab = 0x0F;
constexpr uint8_t kEnter = 0x1C;
constexpr uint8_t kCtrl = 0x1D;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kRightShift = 0x36;
constexpr uint8_t kAlt = 0x38;
constexpr uint8_t kSpace = 0x39;
constexpr uint8_t kF1 = 0x3B;  // F1-F10 are 3Bh-44h
constexpr uint8_t kF11 = 0x57;
constexpr uint8_t kF12 = 0x58;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kIns = 0x52;
constexpr uint8_t kDel = 0x53;
}  // namespace make

// One keystroke: a key with the modifiers held around it. Extended keys
// (the grey cursor block) are sent with the E0h prefix, as a 101-key
// keyboard does.
struct KeyStroke {
  uint8_t make_code = 0;
  bool extended = false;
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool operator==(const KeyStroke&) const = default;
};

// A named key ("Esc", "PgDn", "F10", "Ctrl+Q", "Shift+Tab", "a", "?").
// Names are case-blind except a lone character, which is typed as it
// stands ("Q" is Shift+q).
std::optional<KeyStroke> parse_key_name(std::string_view name);

// The keystroke that types a printable ASCII character on a US layout.
std::optional<KeyStroke> key_for_char(char c);

// Presses the modifiers, types the key, releases the modifiers.
void type_keystroke(machine::Keyboard& keyboard, const KeyStroke& key);

}  // namespace host
