// The BIOS keyboard: int 09h turns the keyboard's set-1 bytes into shift
// states and (scan << 8 | ascii) keystrokes in the ring at 0040h:001Eh;
// int 16h hands them to programs and sets the typematic rate.
//
// Keystroke words are stored as the enhanced services (10h, 11h) give them.
// The standard services (00h, 01h) give the same words as an 84-key
// keyboard's BIOS would: grey keys lose their E0h, and keys such a keyboard
// never produced are skipped. Those are the words with a scan code above
// 84h and the words kept with ASCII F0h, a marker for enhanced-only keys
// whose ASCII code is otherwise 0.
#include <cstddef>
#include <iterator>

#include "machine/bios.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "machine/memory_map.h"

namespace machine {

namespace {
constexpr uint16_t kDataPort = 0x60;
constexpr uint16_t kMasterCommandPort = 0x20;
constexpr uint8_t kEndOfInterrupt = 0x20;

// Shift flags (0040h:0017h).
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;
constexpr uint8_t kScrollActive = 0x10;
constexpr uint8_t kNumActive = 0x20;
constexpr uint8_t kCapsActive = 0x40;
constexpr uint8_t kInsertActive = 0x80;
// Keys held (0040h:0018h).
constexpr uint8_t kLeftCtrlDown = 0x01;
constexpr uint8_t kLeftAltDown = 0x02;
constexpr uint8_t kSysReqDown = 0x04;
constexpr uint8_t kScrollDown = 0x10;
constexpr uint8_t kNumDown = 0x20;
constexpr uint8_t kCapsDown = 0x40;
constexpr uint8_t kInsertDown = 0x80;
// Keyboard mode (0040h:0096h).
constexpr uint8_t kE1Seen = 0x01;
constexpr uint8_t kE0Seen = 0x02;
constexpr uint8_t kRightCtrlDown = 0x04;
constexpr uint8_t kRightAltDown = 0x08;
// Keyboard LED and link state (0040h:0097h).
constexpr uint8_t kAckSeen = 0x10;
constexpr uint8_t kResendSeen = 0x20;
constexpr uint8_t kTransmitError = 0x80;

constexpr uint16_t kNoKey = 0xFFFF;
constexpr uint8_t kEnhancedOnly = 0xF0;

// How long the BIOS waits for the keyboard to answer a byte, and how often
// it sends a byte again when asked to.
constexpr Nanos kAnswerTimeout = 25 * kMillisecond;
constexpr int kSendAttempts = 3;

struct KeyWords {
  uint16_t normal, shift, ctrl, alt;
};

// Keys without E0h, by make code. F0h in the low byte marks an
// enhanced-only keystroke whose ASCII code is 0.
constexpr KeyWords kKeys[0x59] = {
    {kNoKey, kNoKey, kNoKey, kNoKey},  // 00h
    {0x011B, 0x011B, 0x011B, 0x01F0},  // Esc
    {0x0231, 0x0221, kNoKey, 0x7800},  // 1 !
    {0x0332, 0x0340, 0x0300, 0x7900},  // 2 @
    {0x0433, 0x0423, kNoKey, 0x7A00},  // 3 #
    {0x0534, 0x0524, kNoKey, 0x7B00},  // 4 $
    {0x0635, 0x0625, kNoKey, 0x7C00},  // 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00},  // 6 ^
    {0x0837, 0x0826, kNoKey, 0x7E00},  // 7 &
    {0x0938, 0x092A, kNoKey, 0x7F00},  // 8 *
    {0x0A39, 0x0A28, kNoKey, 0x8000},  // 9 (
    {0x0B30, 0x0B29, kNoKey, 0x8100},  // 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},  // - _
    {0x0D3D, 0x0D2B, kNoKey, 0x8300},  // = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0EF0},  // Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},  // Tab
    {0x1071, 0x1051, 0x1011, 0x1000},  // q
    {0x1177, 0x1157, 0x1117, 0x1100},  // w
    {0x1265, 0x1245, 0x1205, 0x1200},  // e
    {0x1372, 0x1352, 0x1312, 0x1300},  // r
    {0x1474, 0x1454, 0x1414, 0x1400},  // t
    {0x1579, 0x1559, 0x1519, 0x1500},  // y
    {0x1675, 0x1655, 0x1615, 0x1600},  // u
    {0x1769, 0x1749, 0x1709, 0x1700},  // i
    {0x186F, 0x184F, 0x180F, 0x1800},  // o
    {0x1970, 0x1950, 0x1910, 0x1900},  // p
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1AF0},  // [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1BF0},  // ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1CF0},  // Enter
    {kNoKey, kNoKey, kNoKey, kNoKey},  // Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},  // a
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},  // s
    {0x2064, 0x2044, 0x2004, 0x2000},  // d
    {0x2166, 0x2146, 0x2106, 0x2100},  // f
    {0x2267, 0x2247, 0x2207, 0x2200},  // g
    {0x2368, 0x2348, 0x2308, 0x2300},  // h
    {0x246A, 0x244A, 0x240A, 0x2400},  // j
    {0x256B, 0x254B, 0x250B, 0x2500},  // k
    {0x266C, 0x264C, 0x260C, 0x2600},  // l
    {0x273B, 0x273A, kNoKey, 0x27F0},  // ; :
    {0x2827, 0x2822, kNoKey, 0x28F0},  // ' "
    {0x2960, 0x297E, kNoKey, 0x29F0},  // ` ~
    {kNoKey, kNoKey, kNoKey, kNoKey},  // left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2BF0},  // \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},  // z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},  // x
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},  // c
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},  // v
    {0x3062, 0x3042, 0x3002, 0x3000},  // b
    {0x316E, 0x314E, 0x310E, 0x3100},  // n
    {0x326D, 0x324D, 0x320D, 0x3200},  // m
    {0x332C, 0x333C, kNoKey, 0x33F0},  // , <
    {0x342E, 0x343E, kNoKey, 0x34F0},  // . >
    {0x352F, 0x353F, kNoKey, 0x35F0},  // / ?
    {kNoKey, kNoKey, kNoKey, kNoKey},  // right Shift
    {0x372A, 0x372A, 0x9600, 0x37F0},  // keypad *
    {kNoKey, kNoKey, kNoKey, kNoKey},  // Alt
    {0x3920, 0x3920, 0x3920, 0x3920},  // Space
    {kNoKey, kNoKey, kNoKey, kNoKey},  // Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800},  // F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},  // F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},  // F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},  // F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},  // F5
    {0x4000, 0x5900, 0x6300, 0x6D00},  // F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},  // F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},  // F8
    {0x4300, 0x5C00, 0x6600, 0x7000},  // F9
    {0x4400, 0x5D00, 0x6700, 0x7100},  // F10
    {kNoKey, kNoKey, kNoKey, kNoKey},  // Num Lock
    {kNoKey, kNoKey, kNoKey, kNoKey},  // Scroll Lock
    // Keypad 47h-53h: the shift column is the digit, given when Num Lock
    // and Shift differ; with Alt the digits build a character code.
    {0x4700, 0x4737, 0x7700, kNoKey},  // Home 7
    {0x4800, 0x4838, 0x8D00, kNoKey},  // Up 8
    {0x4900, 0x4939, 0x8400, kNoKey},  // PgUp 9
    {0x4A2D, 0x4A2D, 0x8E00, 0x4AF0},  // keypad -
    {0x4B00, 0x4B34, 0x7300, kNoKey},  // Left 4
    {0x4CF0, 0x4C35, 0x8F00, kNoKey},  // 5
    {0x4D00, 0x4D36, 0x7400, kNoKey},  // Right 6
    {0x4E2B, 0x4E2B, 0x9000, 0x4EF0},  // keypad +
    {0x4F00, 0x4F31, 0x7500, kNoKey},  // End 1
    {0x5000, 0x5032, 0x9100, kNoKey},  // Down 2
    {0x5100, 0x5133, 0x7600, kNoKey},  // PgDn 3
    {0x5200, 0x5230, 0x9200, kNoKey},  // Ins 0
    {0x5300, 0x532E, 0x9300, kNoKey},  // Del .
    {kNoKey, kNoKey, kNoKey, kNoKey},  // 54h SysReq
    {kNoKey, kNoKey, kNoKey, kNoKey},  // 55h
    {kNoKey, kNoKey, kNoKey, kNoKey},  // 56h (not on the US layout)
    {0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},  // F12
};

struct ExtendedKey {
  uint8_t make;
  KeyWords words;
};

// Keys sent with E0h: the grey cursor block and the keypad's Enter and /.
constexpr ExtendedKey kExtendedKeys[] = {
    {0x1C, {0xE00D, 0xE00D, 0xE00A, 0xA600}},  // keypad Enter
    {0x35, {0xE02F, 0xE02F, 0x9500, 0xA400}},  // keypad /
    {0x47, {0x47E0, 0x47E0, 0x77E0, 0x9700}},  // Home
    {0x48, {0x48E0, 0x48E0, 0x8DE0, 0x9800}},  // Up
    {0x49, {0x49E0, 0x49E0, 0x84E0, 0x9900}},  // PgUp
    {0x4B, {0x4BE0, 0x4BE0, 0x73E0, 0x9B00}},  // Left
    {0x4D, {0x4DE0, 0x4DE0, 0x74E0, 0x9D00}},  // Right
    {0x4F, {0x4FE0, 0x4FE0, 0x75E0, 0x9F00}},  // End
    {0x50, {0x50E0, 0x50E0, 0x91E0, 0xA000}},  // Down
    {0x51, {0x51E0, 0x51E0, 0x76E0, 0xA100}},  // PgDn
    {0x52, {0x52E0, 0x52E0, 0x92E0, 0xA200}},  // Ins
    {0x53, {0x53E0, 0x53E0, 0x93E0, 0xA300}},  // Del
};

bool is_letter(uint8_t make) {
  return (make >= 0x10 && make <= 0x19) || (make >= 0x1E && make <= 0x26) || (make >= 0x2C && make <= 0x32);
}

bool is_keypad_cluster(uint8_t make) { return make >= 0x47 && make <= 0x53 && make != 0x4A && make != 0x4E; }

int keypad_digit(uint8_t make) {
  static constexpr int8_t kDigits[13] = {7, 8, 9, -1, 4, 5, 6, -1, 1, 2, 3, 0, -1};
  return kDigits[make - 0x47];
}

// The word the standard services give for a stored one, or kNoKey when an
// 84-key keyboard had no such keystroke.
uint16_t standard_word(uint16_t word) {
  uint8_t scan = uint8_t(word >> 8), ascii = uint8_t(word);
  if (scan == 0xE0) return uint16_t((ascii == '/' ? 0x35 : 0x1C) << 8 | ascii);
  if (scan > 0x84) return kNoKey;
  if (scan != 0 && ascii == kEnhancedOnly) return kNoKey;
  if (scan != 0 && ascii == 0xE0) return uint16_t(scan << 8);
  return word;
}

uint16_t enhanced_word(uint16_t word) {
  uint8_t scan = uint8_t(word >> 8), ascii = uint8_t(word);
  if (scan != 0 && ascii == kEnhancedOnly) return uint16_t(scan << 8);
  return word;
}
}  // namespace

void Bios::install_keyboard() {
  Cpu& cpu = machine_.cpu();
  cpu.place(kKeyboardEntry, [this](Regs& r) { keyboard_interrupt(r); });
  cpu.set_vector(0x09, kKeyboardEntry);
  cpu.place(kKeyboardServiceEntry, [this](Regs& r) { keyboard_service(r); });
  cpu.set_vector(0x16, kKeyboardServiceEntry);
}

// ---- the ring --------------------------------------------------------------

bool Bios::buffer_store(uint16_t word) {
  uint16_t start = bda_read16(bda::kBufferStart), end = bda_read16(bda::kBufferEnd);
  uint16_t head = bda_read16(bda::kBufferHead), tail = bda_read16(bda::kBufferTail);
  uint16_t next = uint16_t(tail + 2);
  if (next >= end) next = start;
  // A full ring drops the keystroke (a PC would beep; this one has no speaker).
  if (next == head) return false;
  bda_write16(tail, word);
  bda_write16(bda::kBufferTail, next);
  machine_.note_activity();
  return true;
}

bool Bios::buffer_peek(uint16_t& word) const {
  uint16_t head = bda_read16(bda::kBufferHead);
  if (head == bda_read16(bda::kBufferTail)) return false;
  word = bda_read16(head);
  return true;
}

void Bios::buffer_drop() {
  uint16_t head = uint16_t(bda_read16(bda::kBufferHead) + 2);
  if (head >= bda_read16(bda::kBufferEnd)) head = bda_read16(bda::kBufferStart);
  bda_write16(bda::kBufferHead, head);
}

// The next keystroke as the standard or enhanced services give it. The
// standard ones throw away, on the way, keystrokes they cannot give.
bool Bios::take_key(uint16_t& word, bool enhanced, bool remove) {
  uint16_t stored;
  while (buffer_peek(stored)) {
    uint16_t given = enhanced ? enhanced_word(stored) : standard_word(stored);
    if (given == kNoKey) {
      buffer_drop();
      continue;
    }
    word = given;
    if (remove) {
      buffer_drop();
      machine_.note_activity();
    }
    return true;
  }
  return false;
}

// ---- int 09h ---------------------------------------------------------------

void Bios::keyboard_interrupt(Regs&) {
  IoBus& io = machine_.io();
  uint8_t code = io.in8(kDataPort);
  handle_scan_code(code);
  io.out8(kMasterCommandPort, kEndOfInterrupt);
}

// The lock lights follow the lock states. The keyboard takes the LED byte
// straight after EDh here, so there is no answer to wait for in between;
// its two ACKs come back through this handler like any other answer.
void Bios::update_leds() {
  // Not in the middle of another command and its parameter.
  if (sending_to_keyboard_) return;
  uint8_t flags = bda_read8(bda::kShiftFlags);
  uint8_t leds =
      uint8_t(((flags & kScrollActive) ? 1 : 0) | ((flags & kNumActive) ? 2 : 0) | ((flags & kCapsActive) ? 4 : 0));
  uint8_t link = bda_read8(bda::kKeyboardLeds);
  if ((link & 7) == leds) return;
  bda_write8(bda::kKeyboardLeds, uint8_t((link & ~7) | leds));
  machine_.io().out8(kDataPort, 0xED);
  machine_.io().out8(kDataPort, leds);
}

void Bios::handle_break_key() {
  bda_write16(bda::kBufferHead, bda_read16(bda::kBufferStart));
  bda_write16(bda::kBufferTail, bda_read16(bda::kBufferStart));
  bda_write8(bda::kBreakFlag, uint8_t(bda_read8(bda::kBreakFlag) | 0x80));
  machine_.note_activity();
  Regs r{};
  machine_.cpu().software_interrupt(0x1B, r);
}

void Bios::handle_scan_code(uint8_t code) {
  uint8_t mode = bda_read8(bda::kKeyboardMode);
  uint8_t flags = bda_read8(bda::kShiftFlags);
  uint8_t held = bda_read8(bda::kShiftFlags2);

  // Answers of the keyboard to a byte the BIOS sent it.
  if (code == Keyboard::kAck) {
    bda_write8(bda::kKeyboardLeds, uint8_t(bda_read8(bda::kKeyboardLeds) | kAckSeen));
    return;
  }
  if (code == Keyboard::kResend) {
    bda_write8(bda::kKeyboardLeds, uint8_t(bda_read8(bda::kKeyboardLeds) | kResendSeen));
    return;
  }
  if (code == 0x00 || code == 0xFF) return;  // the keyboard's own buffer overran

  if (code == 0xE0) {
    bda_write8(bda::kKeyboardMode, uint8_t(mode | kE0Seen));
    return;
  }
  // Pause sends E1h 1Dh 45h (and the same with break bits). Pause is not
  // kept: it would stop the machine inside this handler until the next key.
  if (code == 0xE1) {
    bda_write8(bda::kKeyboardMode, uint8_t(mode | kE1Seen));
    return;
  }
  if (mode & kE1Seen) {
    if ((code & 0x7F) != 0x1D) bda_write8(bda::kKeyboardMode, uint8_t(mode & ~kE1Seen));
    return;
  }

  bool extended = mode & kE0Seen;
  mode = uint8_t(mode & ~kE0Seen);
  bda_write8(bda::kKeyboardMode, mode);
  uint8_t make = code & 0x7F;
  bool released = code & 0x80;

  // The keyboard wraps grey keys in these when Shift or Num Lock is on.
  if (extended && (make == key::kLeftShift || make == key::kRightShift)) return;

  auto set_bit = [](uint8_t& byte, uint8_t bit, bool on) { byte = on ? uint8_t(byte | bit) : uint8_t(byte & ~bit); };
  auto save = [&] {
    bda_write8(bda::kShiftFlags, flags);
    bda_write8(bda::kShiftFlags2, held);
    bda_write8(bda::kKeyboardMode, mode);
    update_leds();
  };

  // Modifiers and locks.
  switch (make) {
    case key::kLeftShift:
      set_bit(flags, kLeftShift, !released);
      save();
      return;
    case key::kRightShift:
      set_bit(flags, kRightShift, !released);
      save();
      return;
    case key::kCtrl:
      if (extended)
        set_bit(mode, kRightCtrlDown, !released);
      else
        set_bit(held, kLeftCtrlDown, !released);
      set_bit(flags, kCtrl, (mode & kRightCtrlDown) || (held & kLeftCtrlDown));
      save();
      return;
    case key::kAlt: {
      if (extended)
        set_bit(mode, kRightAltDown, !released);
      else
        set_bit(held, kLeftAltDown, !released);
      bool alt = (mode & kRightAltDown) || (held & kLeftAltDown);
      set_bit(flags, kAlt, alt);
      save();
      // Letting go of Alt gives the character typed as a number on the keypad.
      if (released && !alt) {
        uint8_t typed = bda_read8(bda::kAltKeypad);
        bda_write8(bda::kAltKeypad, 0);
        if (typed != 0) buffer_store(typed);
      }
      return;
    }
    case key::kCapsLock:
    case key::kNumLock: {
      uint8_t active = make == key::kCapsLock ? kCapsActive : kNumActive;
      uint8_t down = make == key::kCapsLock ? kCapsDown : kNumDown;
      // Repeats of a held lock key do not toggle it again.
      if (!released && !(held & down)) flags ^= active;
      set_bit(held, down, !released);
      save();
      return;
    }
    case key::kScrollLock:
      if (!released && (flags & kCtrl)) {
        handle_break_key();
        return;
      }
      if (extended) return;  // the rest of Ctrl+Pause's sequence
      if (!released && !(held & kScrollDown)) flags ^= kScrollActive;
      set_bit(held, kScrollDown, !released);
      save();
      return;
    case 0x54:
      set_bit(held, kSysReqDown, !released);
      save();
      return;
    default:
      break;
  }

  if (make == key::kIns) {
    bool digit = !extended && (bool(flags & kNumActive) != bool(flags & (kLeftShift | kRightShift)));
    bool acts_as_insert = !(flags & kAlt) && !digit;
    if (!released && acts_as_insert && !(held & kInsertDown)) flags ^= kInsertActive;
    if (acts_as_insert || released) set_bit(held, kInsertDown, !released);
    save();
  }
  if (released) return;

  bool alt = flags & kAlt, ctrl = flags & kCtrl;
  bool shift = flags & (kLeftShift | kRightShift);
  if (ctrl && alt && make == key::kDel) return;  // no reboot on this machine

  const KeyWords* words = nullptr;
  if (extended) {
    for (const ExtendedKey& k : kExtendedKeys)
      if (k.make == make) words = &k.words;
  } else if (make < std::size(kKeys)) {
    words = &kKeys[make];
  }
  if (!words) return;

  uint16_t word;
  if (alt) {
    if (!extended && is_keypad_cluster(make)) {
      int digit = keypad_digit(make);
      if (digit >= 0) bda_write8(bda::kAltKeypad, uint8_t(bda_read8(bda::kAltKeypad) * 10 + digit));
      return;
    }
    word = words->alt;
  } else if (ctrl) {
    word = words->ctrl;
  } else if (!extended && is_keypad_cluster(make)) {
    bool digit = bool(flags & kNumActive) != shift;
    word = digit ? words->shift : words->normal;
  } else if (is_letter(make) && (flags & kCapsActive)) {
    word = shift ? words->normal : words->shift;
  } else {
    word = shift ? words->shift : words->normal;
  }
  if (word == kNoKey) return;
  buffer_store(word);
}

// ---- int 16h ---------------------------------------------------------------

bool Bios::send_to_keyboard(uint8_t value) {
  Cpu& cpu = machine_.cpu();
  auto link = [this] { return bda_read8(bda::kKeyboardLeds); };
  for (int attempt = 0; attempt < kSendAttempts; ++attempt) {
    bda_write8(bda::kKeyboardLeds, uint8_t(link() & ~(kAckSeen | kResendSeen | kTransmitError)));
    machine_.io().out8(kDataPort, value);
    // The answer comes through int 09h, so keys typed meanwhile go on
    // into the ring as usual.
    cpu.set_interrupts_enabled(true);
    Nanos deadline = machine_.clock().now() + kAnswerTimeout;
    while (!(link() & (kAckSeen | kResendSeen)) && machine_.clock().now() < deadline) machine_.spin_wait();
    if (link() & kAckSeen) return true;
    if (!(link() & kResendSeen)) break;
  }
  bda_write8(bda::kKeyboardLeds, uint8_t(link() | kTransmitError));
  return false;
}

// 01h and 11h: the next keystroke, left in the ring; ZF when there is none.
inline void Bios::check_key(Regs& r, bool enhanced) {
  uint16_t word = 0;
  bool waiting = next_key(word, enhanced, false);
  if (!waiting) {
    machine_.cpu().set_interrupts_enabled(true);
    machine_.keyboard_idle();
    waiting = next_key(word, enhanced, false);
  }
  if (waiting) {
    r.x.ax = word;
    r.x.flags &= uint16_t(~kZeroFlag);
  } else {
    r.x.flags |= kZeroFlag;
  }
}

void Bios::keyboard_service(Regs& r) {
  // The check for a key comes first, on its own: programs poll with it all
  // the time.
  if (r.h.ah == 0x01)
    check_key(r, false);
  else
    other_keyboard_service(r);
}

[[gnu::noinline]] void Bios::other_keyboard_service(Regs& r) {
  Cpu& cpu = machine_.cpu();
  uint16_t word = 0;
  switch (r.h.ah) {
    case 0x00:
    case 0x10: {
      bool enhanced = r.h.ah == 0x10;
      while (!next_key(word, enhanced, true)) {
        cpu.set_interrupts_enabled(true);
        machine_.keyboard_idle();
      }
      r.x.ax = word;
      break;
    }
    case 0x11:
      check_key(r, true);
      break;
    case 0x02:
      r.h.al = bda_read8(bda::kShiftFlags);
      break;
    case 0x12: {
      uint8_t held = bda_read8(bda::kShiftFlags2), mode = bda_read8(bda::kKeyboardMode);
      uint8_t extra = uint8_t((held & (kLeftCtrlDown | kLeftAltDown)) | (mode & (kRightCtrlDown | kRightAltDown)) |
                              (held & (kScrollDown | kNumDown | kCapsDown)) | ((held & kSysReqDown) ? 0x80 : 0));
      r.h.al = bda_read8(bda::kShiftFlags);
      r.h.ah = extra;
      break;
    }
    case 0x03:
      // AL = 05h: BH delay 0-3 (250 ms steps from 250), BL rate 0-1Fh.
      if (r.h.al == 0x05 && r.h.bh <= 3 && r.h.bl <= 0x1F) {
        sending_to_keyboard_ = true;
        if (send_to_keyboard(0xF3)) send_to_keyboard(uint8_t(r.h.bh << 5 | r.h.bl));
        sending_to_keyboard_ = false;
        update_leds();
      }
      break;
    case 0x05:
      r.h.al = buffer_store(r.x.cx) ? 0 : 1;
      break;
    default:
      break;
  }
}

}  // namespace machine
