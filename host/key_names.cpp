// Key names and characters to set-1 make codes (US layout).
#include "host/key_names.h"

#include <cctype>
#include <cstring>

#include "machine/keyboard.h"

namespace host {

namespace {

// Each row of the main block: the characters it types unshifted and
// shifted, and the make code of its first key.
struct KeyRow {
  uint8_t first_make;
  // Both strings are parallel: a character's index in either one is added to first_make, so they
  // must keep the same length and order.
  const char* plain;
  const char* shifted;
};
// Codes within a row must be consecutive. The backquote closes the third row because its code,
// 29h, follows the apostrophe's 28h; the backslash opens the fourth at 2Bh, which skips left Shift
// at 2Ah.
constexpr KeyRow kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

struct NamedKey {
  // Compared with lower-cased input, so a capital letter here would never match.
  const char* name;
  uint8_t make_code;
  bool extended;
};
constexpr NamedKey kNamedKeys[] = {
    {"esc", make::kEsc, false},     {"escape", make::kEsc, false},
    {"enter", make::kEnter, false}, {"return", make::kEnter, false},
    {"up", make::kUp, true},        {"down", make::kDown, true},
    {"left", make::kLeft, true},    {"right", make::kRight, true},
    {"pgup", make::kPgUp, true},    {"pageup", make::kPgUp, true},
    {"pgdn", make::kPgDn, true},    {"pagedown", make::kPgDn, true},
    {"home", make::kHome, true},    {"end", make::kEnd, true},
    {"ins", make::kIns, true},      {"insert", make::kIns, true},
    {"del", make::kDel, true},      {"delete", make::kDel, true},
    {"tab", make::kTab, false},     {"backspace", make::kBackspace, false},
    {"space", make::kSpace, false}, {"f11", make::kF11, false},
    {"f12", make::kF12, false},
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<KeyStroke> parse_plain_key(std::string_view name) {
  // A lone character skips the lower-casing below, so "Q" keeps its Shift.
  if (name.size() == 1) return key_for_char(name[0]);
  std::string low = lower(name);
  for (const NamedKey& k : kNamedKeys)
    if (low == k.name) return KeyStroke{k.make_code, k.extended};
  // F11 and F12 have already matched in the table, as their codes do not follow on from F10. For
  // "f10", n goes 1, 10 and the code is 3Bh + 9 = 44h.
  if (low.size() >= 2 && low[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < low.size(); ++i) {
      // Testing n before the multiply stops a long run of digits from overflowing: n reaches 109
      // at most before the next digit is refused.
      if (!std::isdigit(static_cast<unsigned char>(low[i])) || n > 10) return std::nullopt;
      n = n * 10 + (low[i] - '0');
    }
    // A leading zero is refused, so "f05" is no key.
    if (low[1] != '0' && n >= 1 && n <= 10) return KeyStroke{uint8_t(make::kF1 + n - 1)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyStroke> key_for_char(char c) {
  if (c == ' ') return KeyStroke{make::kSpace};
  for (const KeyRow& row : kRows) {
    // strchr also finds the terminating NUL, so the test of c keeps a zero character from
    // matching. For 'e' the index is 2 in the row at 10h, giving 12h.
    if (const char* p = std::strchr(row.plain, c); p && c) return KeyStroke{uint8_t(row.first_make + (p - row.plain))};
    if (const char* p = std::strchr(row.shifted, c); p && c) {
      KeyStroke k{uint8_t(row.first_make + (p - row.shifted))};
      k.shift = true;
      return k;
    }
  }
  return std::nullopt;
}

std::optional<KeyStroke> parse_key_name(std::string_view name) {
  // Modifier prefixes, each followed by '+'. A lone "+" is the plus key.
  KeyStroke mods;
  while (true) {
    size_t plus = name.find('+');
    // A plus sign at either end is not a separator. "Ctrl++" loses its prefix and leaves "+",
    // which is then looked up as a character; "Ctrl+" stays whole and matches no key.
    if (plus == std::string_view::npos || plus == 0 || plus + 1 == name.size()) break;
    std::string prefix = lower(name.substr(0, plus));
    if (prefix == "ctrl" || prefix == "control") {
      mods.ctrl = true;
    } else if (prefix == "alt") {
      mods.alt = true;
    } else if (prefix == "shift") {
      mods.shift = true;
    } else {
      return std::nullopt;
    }
    name.remove_prefix(plus + 1);
  }
  std::optional<KeyStroke> key;
  if ((mods.ctrl || mods.alt) && name.size() == 1 && std::isalpha(static_cast<unsigned char>(name[0]))) {
    // Ctrl+Q and Ctrl+q are the same key; only an explicit Shift+ adds shift.
    key = key_for_char(char(std::tolower(static_cast<unsigned char>(name[0]))));
  } else {
    key = parse_plain_key(name);
  }
  if (!key) return std::nullopt;
  // Shift is merged, not overwritten, because the character itself may need it: "Alt+?" must keep
  // the Shift that types the question mark.
  key->shift = key->shift || mods.shift;
  key->ctrl = mods.ctrl;
  key->alt = mods.alt;
  return key;
}

void type_keystroke(machine::Keyboard& keyboard, const KeyStroke& key) {
  if (key.ctrl) keyboard.press(make::kCtrl);
  if (key.alt) keyboard.press(make::kAlt);
  if (key.shift) keyboard.press(make::kLeftShift);
  keyboard.type(key.make_code, key.extended);
  // Releases run in the reverse order of the presses, so the modifiers nest around the key and
  // none stays held for the next keystroke.
  if (key.shift) keyboard.release(make::kLeftShift);
  if (key.alt) keyboard.release(make::kAlt);
  if (key.ctrl) keyboard.release(make::kCtrl);
}

}  // namespace host
