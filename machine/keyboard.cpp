// The 8042 keyboard controller and an enhanced keyboard sending set-1 codes
// (the controller's translation is taken as always on).
//
// Ports:
//   60h read   output buffer: the next byte from the keyboard or the controller
//   60h write  a byte to the keyboard (a command or its parameter), or the
//              parameter of the last controller command (60h, D1h)
//   64h read   status: bit 0 output full, 1 input full, 2 system flag,
//              3 last write went to 64h, 4 keyboard not inhibited
//   64h write  controller command
//
// Keyboard commands: EDh LEDs, EEh echo, F0h scan set, F2h identify,
// F3h typematic, F4h enable, F5h disable, F6h defaults, FEh resend, FFh reset.
// Controller commands: 20h/60h command byte, AAh self test, ABh interface
// test, ADh/AEh keyboard off/on, D0h/D1h output port.
//
// Timing: a byte reaches the output buffer at once when the line is free,
// otherwise kByteGap after the program has read the one before it. Each byte
// that arrives raises IRQ 1 while the command byte enables it.
#include "machine/keyboard.h"

#include <algorithm>

#include "machine/pic.h"

namespace machine {

namespace {
constexpr uint16_t kDataPort = 0x60;
constexpr uint16_t kStatusPort = 0x64;

constexpr uint8_t kExtendedPrefix = 0xE0;
constexpr uint8_t kBreakBit = 0x80;

// Host input that the program never reads must not pile up without end; a
// real keyboard holds 16 bytes, this is generous for typed-ahead scripts.
constexpr size_t kKeyboardQueueLimit = 4096;
// A held key stops repeating while the program is this far behind.
constexpr size_t kRepeatBacklogLimit = 16;

size_t held_index(uint8_t make, bool extended) { return (make & 0x7F) | (extended ? 0x80 : 0); }

// The keyboard's typematic timer counts steps of 1/240 s.
constexpr Nanos kTypematicSteps_hz = 240;
}  // namespace

bool key_for_ascii(char c, KeyCode& key, bool& needs_shift) {
  // Printable ASCII 20h..7Eh: make code, and whether it is the shifted
  // character of its key.
  struct Entry {
    uint8_t make;
    bool shifted;
  };
  static constexpr Entry kTable[95] = {
      {0x39, false},                                               // ' '
      {0x02, true},  {0x28, true},  {0x04, true},  {0x05, true},   // ! " # $
      {0x06, true},  {0x08, true},  {0x28, false}, {0x0A, true},   // % & ' (
      {0x0B, true},  {0x09, true},  {0x0D, true},  {0x33, false},  // ) * + ,
      {0x0C, false}, {0x34, false}, {0x35, false},                 // - . /
      {0x0B, false}, {0x02, false}, {0x03, false}, {0x04, false},  // 0 1 2 3
      {0x05, false}, {0x06, false}, {0x07, false}, {0x08, false},  // 4 5 6 7
      {0x09, false}, {0x0A, false},                                // 8 9
      {0x27, true},  {0x27, false}, {0x33, true},  {0x0D, false},  // : ; < =
      {0x34, true},  {0x35, true},  {0x03, true},                  // > ? @
      {0x1E, true},  {0x30, true},  {0x2E, true},  {0x20, true},   // A B C D
      {0x12, true},  {0x21, true},  {0x22, true},  {0x23, true},   // E F G H
      {0x17, true},  {0x24, true},  {0x25, true},  {0x26, true},   // I J K L
      {0x32, true},  {0x31, true},  {0x18, true},  {0x19, true},   // M N O P
      {0x10, true},  {0x13, true},  {0x1F, true},  {0x14, true},   // Q R S T
      {0x16, true},  {0x2F, true},  {0x11, true},  {0x2D, true},   // U V W X
      {0x15, true},  {0x2C, true},                                 // Y Z
      {0x1A, false}, {0x2B, false}, {0x1B, false}, {0x07, true},   // [ \ ] ^
      {0x0C, true},  {0x29, false},                                // _ `
      {0x1E, false}, {0x30, false}, {0x2E, false}, {0x20, false},  // a b c d
      {0x12, false}, {0x21, false}, {0x22, false}, {0x23, false},  // e f g h
      {0x17, false}, {0x24, false}, {0x25, false}, {0x26, false},  // i j k l
      {0x32, false}, {0x31, false}, {0x18, false}, {0x19, false},  // m n o p
      {0x10, false}, {0x13, false}, {0x1F, false}, {0x14, false},  // q r s t
      {0x16, false}, {0x2F, false}, {0x11, false}, {0x2D, false},  // u v w x
      {0x15, false}, {0x2C, false},                                // y z
      {0x1A, true},  {0x2B, true},  {0x1B, true},  {0x29, true},   // { | } ~
  };
  auto code = static_cast<unsigned char>(c);
  if (code < 0x20 || code > 0x7E) return false;
  const Entry& e = kTable[code - 0x20];
  key = KeyCode{e.make, false};
  needs_shift = e.shifted;
  return true;
}

Keyboard::Keyboard(IoBus& io, Clock& clock, Pic& pic) : clock_(clock), pic_(pic) {
  delivery_event_ = clock_.add_event([this] { deliver(); });
  repeat_event_ = clock_.add_event([this] { repeat(); });
  IoBus::Mapping mapping;
  mapping.read8 = [this](uint16_t port) -> uint8_t { return port == kDataPort ? read_data() : read_status(); };
  mapping.write8 = [this](uint16_t port, uint8_t value) {
    if (port == kDataPort)
      write_data(value);
    else
      write_command(value);
  };
  // 61h between the two belongs to the system control port, not to us.
  data_port_ = io.map(kDataPort, 1, mapping);
  status_port_ = io.map(kStatusPort, 1, mapping);
}

Nanos Keyboard::typematic_delay() const {
  return Nanos((typematic_ >> 5) & 3) * 250 * kMillisecond + 250 * kMillisecond;
}

// Period = (8 + A) * 2^B steps of 1/240 s, A = bits 2-0, B = bits 4-3:
// code 00h is 30 characters a second, 1Fh is 2.
Nanos Keyboard::typematic_period() const {
  int a = typematic_ & 7;
  int b = (typematic_ >> 3) & 3;
  return Nanos(8 + a) * (Nanos(1) << b) * kSecond / kTypematicSteps_hz;
}

// ---- host side ------------------------------------------------------------

void Keyboard::press(uint8_t make_code, bool extended) {
  make_code &= 0x7F;
  if (!scanning_) return;
  held_[held_index(make_code, extended)] = true;
  send_key_bytes(make_code, extended, false);
  // The key pressed last is the one that repeats, from a fresh delay.
  repeating_ = true;
  repeat_key_ = KeyCode{make_code, extended};
  next_repeat_ = clock_.now() + typematic_delay();
  clock_.schedule(repeat_event_, next_repeat_);
}

void Keyboard::release(uint8_t make_code, bool extended) {
  make_code &= 0x7F;
  size_t index = held_index(make_code, extended);
  bool was_held = held_[index];
  held_[index] = false;
  if (repeating_ && repeat_key_.make == make_code && repeat_key_.extended == extended) {
    repeating_ = false;
    clock_.cancel(repeat_event_);
  }
  // A key that went down while scanning was off sent nothing, so its
  // release sends nothing either.
  if (!scanning_ || !was_held) return;
  send_key_bytes(make_code, extended, true);
}

void Keyboard::type(uint8_t make_code, bool extended) {
  make_code &= 0x7F;
  if (!scanning_) return;
  send_key_bytes(make_code, extended, false);
  send_key_bytes(make_code, extended, true);
}

void Keyboard::send_key_bytes(uint8_t make, bool extended, bool key_break) {
  size_t needed = extended ? 2 : 1;
  if (keyboard_queue_.size() + needed > kKeyboardQueueLimit) return;
  if (extended) queue_from_keyboard(kExtendedPrefix);
  queue_from_keyboard(key_break ? uint8_t(make | kBreakBit) : make);
}

void Keyboard::repeat() {
  if (!repeating_ || !scanning_) return;
  if (keyboard_queue_.size() < kRepeatBacklogLimit) send_key_bytes(repeat_key_.make, repeat_key_.extended, false);
  // Absolute times, so the rate does not drift with event latency.
  next_repeat_ += typematic_period();
  if (next_repeat_ <= clock_.now()) next_repeat_ = clock_.now() + typematic_period();
  clock_.schedule(repeat_event_, next_repeat_);
}

// ---- the line to the output buffer -------------------------------------------

void Keyboard::queue_from_keyboard(uint8_t value) {
  keyboard_queue_.push_back(value);
  kick();
}

// Answers to a command go out before keys typed ahead, as the keyboard
// answers at once.
void Keyboard::answer_from_keyboard(uint8_t value) {
  answer_queue_.push_back(value);
  kick();
}

void Keyboard::answer_from_controller(uint8_t value) {
  controller_queue_.push_back(value);
  kick();
}

bool Keyboard::keyboard_may_send() const { return !(command_byte_ & kCommandKeyboardOff); }

void Keyboard::kick() {
  if (output_full_ || clock_.scheduled(delivery_event_)) return;
  bool from_keyboard = !answer_queue_.empty() || !keyboard_queue_.empty();
  bool waiting = !controller_queue_.empty() || (from_keyboard && keyboard_may_send());
  if (!waiting) return;
  clock_.schedule(delivery_event_, std::max(clock_.now(), next_delivery_));
}

void Keyboard::deliver() {
  if (output_full_) return;
  if (!controller_queue_.empty()) {
    output_ = controller_queue_.front();
    controller_queue_.pop_front();
  } else if (!answer_queue_.empty() && keyboard_may_send()) {
    output_ = answer_queue_.front();
    answer_queue_.pop_front();
    if (output_ != kResend) last_sent_ = output_;
  } else if (!keyboard_queue_.empty() && keyboard_may_send()) {
    output_ = keyboard_queue_.front();
    keyboard_queue_.pop_front();
    last_sent_ = output_;
  } else {
    return;
  }
  output_full_ = true;
  if (command_byte_ & kCommandIrqEnable) pic_.pulse(1);
}

// ---- ports ----------------------------------------------------------------------

uint8_t Keyboard::read_data() {
  // Reading an empty buffer gives the last byte again, as on the chip.
  if (output_full_) {
    output_full_ = false;
    next_delivery_ = clock_.now() + kByteGap;
    kick();
  }
  return output_;
}

uint8_t Keyboard::read_status() const {
  uint8_t status = kStatusNotInhibited;
  if (output_full_) status |= kStatusOutputFull;
  if (command_byte_ & kCommandSystemFlag) status |= kStatusSystemFlag;
  if (last_write_was_command_) status |= kStatusLastWasCommand;
  return status;
}

void Keyboard::write_data(uint8_t value) {
  last_write_was_command_ = false;
  DataTarget target = data_target_;
  data_target_ = DataTarget::keyboard;
  switch (target) {
    case DataTarget::command_byte:
      command_byte_ = value;
      kick();
      return;
    case DataTarget::output_port:
      // Bit 0 low would reset the CPU; this machine does not reboot.
      output_port_ = value;
      return;
    case DataTarget::keyboard:
      keyboard_receive(value);
      return;
  }
}

void Keyboard::write_command(uint8_t value) {
  last_write_was_command_ = true;
  // clang-format off
  switch (value) {
    case 0x20: answer_from_controller(command_byte_); break;
    case 0x60: data_target_ = DataTarget::command_byte; break;
    case 0xAA: answer_from_controller(0x55); break;
    case 0xAB: answer_from_controller(0x00); break;
    case 0xAD: command_byte_ |= kCommandKeyboardOff; break;
    case 0xAE:
      command_byte_ &= uint8_t(~kCommandKeyboardOff);
      kick();
      break;
    case 0xD0: answer_from_controller(output_port_); break;
    case 0xD1: data_target_ = DataTarget::output_port; break;
    default: break;  // mouse, input port and reset pulses: not wired here
  }
  // clang-format on
}

void Keyboard::keyboard_reset_defaults() {
  typematic_ = kDefaultTypematic;
  repeating_ = false;
  clock_.cancel(repeat_event_);
}

void Keyboard::keyboard_receive(uint8_t value) {
  // A parameter has bit 7 clear; a byte with it set is a new command.
  Parameter parameter = parameter_;
  parameter_ = Parameter::none;
  if (parameter != Parameter::none && !(value & 0x80)) {
    if (parameter == Parameter::leds) leds_ = value & 7;
    if (parameter == Parameter::typematic) typematic_ = value & 0x7F;
    answer_from_keyboard(kAck);
    return;
  }
  // clang-format off
  switch (value) {
    case 0xED: parameter_ = Parameter::leds; answer_from_keyboard(kAck); break;
    case 0xEE: answer_from_keyboard(0xEE); break;
    case 0xF0: parameter_ = Parameter::scan_set; answer_from_keyboard(kAck); break;
    case 0xF2:
      // Identity of an enhanced keyboard behind a translating controller.
      answer_from_keyboard(kAck);
      answer_from_keyboard(0xAB);
      answer_from_keyboard(0x41);
      break;
    case 0xF3: parameter_ = Parameter::typematic; answer_from_keyboard(kAck); break;
    case 0xF4:
      keyboard_queue_.clear();
      scanning_ = true;
      answer_from_keyboard(kAck);
      break;
    case 0xF5:
      keyboard_queue_.clear();
      keyboard_reset_defaults();
      scanning_ = false;
      answer_from_keyboard(kAck);
      break;
    case 0xF6:
      keyboard_queue_.clear();
      keyboard_reset_defaults();
      answer_from_keyboard(kAck);
      break;
    case 0xFE: answer_from_keyboard(last_sent_); break;
    case 0xFF:
      keyboard_queue_.clear();
      keyboard_reset_defaults();
      leds_ = 0;
      scanning_ = true;
      answer_from_keyboard(kAck);
      answer_from_keyboard(kSelfTestPassed);
      break;
    default: answer_from_keyboard(kResend); break;
  }
  // clang-format on
}

}  // namespace machine
