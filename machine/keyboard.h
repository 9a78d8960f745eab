// The keyboard and the 8042 controller in front of it: scan code set 1
// bytes through port 60h, one at a time, each raising IRQ 1, with the
// keyboard's own typematic repeat. Host front ends feed it key presses.
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "machine/clock.h"
#include "machine/io_bus.h"

namespace machine {

class Pic;

// A key as the keyboard sends it: its set-1 make code, with an E0h prefix
// when extended (the grey cursor block, right Ctrl/Alt, keypad Enter and /).
struct KeyCode {
  uint8_t make;
  bool extended;
};

// Set-1 make codes of the US layout, for host code that names keys.
namespace key {
constexpr uint8_t kEsc = 0x01;
constexpr uint8_t k1 = 0x02;  // digits 1..9 are 02h..0Ah, 0 is 0Bh
constexpr uint8_t k0 = 0x0B;
constexpr uint8_t kMinus = 0x0C;
constexpr uint8_t kEquals = 0x0D;
constexpr uint8_t kBackspace = 0x0E;
constexpr uint8_t kTab = 0x0F;
constexpr uint8_t kQ = 0x10;
constexpr uint8_t kLeftBracket = 0x1A;
constexpr uint8_t kRightBracket = 0x1B;
constexpr uint8_t kEnter = 0x1C;  // extended: keypad Enter
constexpr uint8_t kCtrl = 0x1D;   // extended: right Ctrl
constexpr uint8_t kA = 0x1E;
constexpr uint8_t kSemicolon = 0x27;
constexpr uint8_t kApostrophe = 0x28;
constexpr uint8_t kBackquote = 0x29;
constexpr uint8_t kLeftShift = 0x2A;
constexpr uint8_t kBackslash = 0x2B;
constexpr uint8_t kZ = 0x2C;
constexpr uint8_t kComma = 0x33;
constexpr uint8_t kPeriod = 0x34;
constexpr uint8_t kSlash = 0x35;  // extended: keypad /
constexpr uint8_t kRightShift = 0x36;
constexpr uint8_t kKeypadStar = 0x37;
constexpr uint8_t kAlt = 0x38;  // extended: right Alt
constexpr uint8_t kSpace = 0x39;
constexpr uint8_t kCapsLock = 0x3A;
constexpr uint8_t kF1 = 0x3B;  // F1..F10 are 3Bh..44h
constexpr uint8_t kF10 = 0x44;
constexpr uint8_t kNumLock = 0x45;
constexpr uint8_t kScrollLock = 0x46;  // extended, with Ctrl held: Break
constexpr uint8_t kHome = 0x47;        // 47h..53h: keypad, or with E0h the grey keys
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kKeypadMinus = 0x4A;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kKeypad5 = 0x4C;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kKeypadPlus = 0x4E;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kIns = 0x52;
constexpr uint8_t kDel = 0x53;
constexpr uint8_t kF11 = 0x57;
constexpr uint8_t kF12 = 0x58;
}  // namespace key

// The key that types a printable ASCII character (20h..7Eh) on the US
// layout, and whether Shift must be held for it. False for anything else.
bool key_for_ascii(char c, KeyCode& key, bool& needs_shift);

class Keyboard {
 public:
  // Bits of the status register (port 64h, read).
  static constexpr uint8_t kStatusOutputFull = 0x01;
  static constexpr uint8_t kStatusInputFull = 0x02;
  static constexpr uint8_t kStatusSystemFlag = 0x04;
  static constexpr uint8_t kStatusLastWasCommand = 0x08;
  static constexpr uint8_t kStatusNotInhibited = 0x10;

  // Bits of the controller's command byte (64h commands 20h/60h).
  static constexpr uint8_t kCommandIrqEnable = 0x01;
  static constexpr uint8_t kCommandSystemFlag = 0x04;
  static constexpr uint8_t kCommandKeyboardOff = 0x10;
  static constexpr uint8_t kCommandTranslate = 0x40;

  // Answers of the keyboard.
  static constexpr uint8_t kAck = 0xFA;
  static constexpr uint8_t kResend = 0xFE;
  static constexpr uint8_t kSelfTestPassed = 0xAA;

  // The typematic byte after reset: 500 ms delay, 10.9 characters a second.
  static constexpr uint8_t kDefaultTypematic = 0x2B;
  // Time for one byte to cross the keyboard cable and the controller.
  static constexpr Nanos kByteGap = kMillisecond;

  Keyboard(IoBus& io, Clock& clock, Pic& pic);
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  // Host side. press/release are a real key going down and up (it repeats
  // while held; pressing a held key again sends its make code again and
  // starts the delay afresh); type is a whole keystroke that never repeats.
  // Keys pressed while the keyboard is disabled (F5h) are not sent.
  void press(uint8_t make_code, bool extended = false);
  void release(uint8_t make_code, bool extended = false);
  void type(uint8_t make_code, bool extended = false);

  // The typematic byte last set with F3h (bits 6-5 delay, 4-0 rate) and
  // the times it stands for.
  uint8_t typematic() const { return typematic_; }
  Nanos typematic_delay() const;
  Nanos typematic_period() const;
  // LED bits last set with EDh: 0 Scroll Lock, 1 Num Lock, 2 Caps Lock.
  uint8_t leds() const { return leds_; }
  uint8_t command_byte() const { return command_byte_; }
  // Bytes waiting behind the output buffer.
  size_t pending_bytes() const { return controller_queue_.size() + answer_queue_.size() + keyboard_queue_.size(); }

 private:
  // What a byte written to port 60h is for.
  enum class DataTarget { keyboard, command_byte, output_port };
  // What the keyboard expects after a command that takes a parameter.
  enum class Parameter { none, leds, typematic, scan_set };

  uint8_t read_data();
  void write_data(uint8_t value);
  uint8_t read_status() const;
  void write_command(uint8_t value);
  void keyboard_receive(uint8_t value);
  void keyboard_reset_defaults();

  void send_key_bytes(uint8_t make, bool extended, bool key_break);
  void queue_from_keyboard(uint8_t value);
  void answer_from_keyboard(uint8_t value);
  void answer_from_controller(uint8_t value);
  void deliver();
  void kick();
  void repeat();
  bool keyboard_may_send() const;

  Clock& clock_;
  Pic& pic_;
  IoBus::Handle data_port_;
  IoBus::Handle status_port_;
  Clock::EventId delivery_event_;
  Clock::EventId repeat_event_;

  // The 8042.
  uint8_t output_ = 0;
  bool output_full_ = false;
  bool last_write_was_command_ = false;
  uint8_t command_byte_ = kCommandIrqEnable | kCommandSystemFlag | kCommandTranslate;
  uint8_t output_port_ = 0xDF;
  DataTarget data_target_ = DataTarget::keyboard;
  Nanos next_delivery_ = 0;
  std::deque<uint8_t> controller_queue_;

  // The keyboard: its answers to commands, and key bytes behind them.
  std::deque<uint8_t> answer_queue_;
  std::deque<uint8_t> keyboard_queue_;
  bool scanning_ = true;
  Parameter parameter_ = Parameter::none;
  uint8_t typematic_ = kDefaultTypematic;
  uint8_t leds_ = 0;
  uint8_t last_sent_ = 0;
  std::array<bool, 256> held_{};  // index: make code, +128 when extended
  bool repeating_ = false;
  KeyCode repeat_key_{0, false};
  Nanos next_repeat_ = 0;
};

}  // namespace machine
