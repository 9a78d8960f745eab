// The ROM BIOS of the virtual PC: the BIOS data area, the timer tick, the
// keyboard and Ctrl-Break services and the default interrupt handlers. The
// video services (int 10h) are BiosVideo's, which this class owns.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/cpu.h"

namespace machine {

class Machine;
class BiosVideo;

// Offsets in the BIOS data area (segment 0040h) that this BIOS keeps.
namespace bda {
constexpr uint16_t kEquipment = 0x10;     // word
constexpr uint16_t kMemorySizeKb = 0x13;  // word
constexpr uint16_t kShiftFlags = 0x17;    // 0 RShift 1 LShift 2 Ctrl 3 Alt 4 Scroll 5 Num 6 Caps 7 Insert
constexpr uint16_t kShiftFlags2 = 0x18;   // keys held: 0 LCtrl 1 LAlt 2 SysReq 4 Scroll 5 Num 6 Caps 7 Ins
constexpr uint16_t kAltKeypad = 0x19;     // number typed on the keypad with Alt held
constexpr uint16_t kBufferHead = 0x1A;    // word: offset in 0040h of the next key to take
constexpr uint16_t kBufferTail = 0x1C;    // word: offset of the next free slot
constexpr uint16_t kBuffer = 0x1E;        // the keystroke ring, words of (scan << 8 | ascii)
constexpr uint16_t kTickCount = 0x6C;     // dword: timer ticks since midnight
constexpr uint16_t kMidnight = 0x70;      // set when the tick count passes midnight
constexpr uint16_t kBreakFlag = 0x71;     // bit 7: Ctrl-Break was pressed
constexpr uint16_t kBufferStart = 0x80;   // word: first slot of the ring
constexpr uint16_t kBufferEnd = 0x82;     // word: just past the last slot
constexpr uint16_t kKeyboardMode = 0x96;  // 0 E1 seen 1 E0 seen 2 RCtrl 3 RAlt 4 enhanced keyboard
constexpr uint16_t kKeyboardLeds = 0x97;  // 0-2 LEDs 4 ACK seen 5 resend seen 7 transmit error
}  // namespace bda

// The ring has 17 slots, one more than the usual 16, so that it holds 16
// keystrokes (a ring always keeps one slot free to tell full from empty).
// It runs on over the two diskette bytes at 3Eh/3Fh, which no drive uses here.
constexpr uint16_t kKeyBufferSlots = 17;
constexpr uint16_t kKeyBufferCapacity = kKeyBufferSlots - 1;

// Ticks a day at 1,193,182 / 65,536 Hz: the count wraps to 0 here.
constexpr uint32_t kTicksPerDay = 0x1800B0;

class Bios {
 public:
  // Where the ROM routines lie (F000h:0000h-0FFFh; video has 1000h-1FFFh).
  static constexpr FarAddress kTimerEntry{0xF000, 0x0100};
  static constexpr FarAddress kKeyboardEntry{0xF000, 0x0200};
  static constexpr FarAddress kKeyboardServiceEntry{0xF000, 0x0300};
  static constexpr FarAddress kEquipmentEntry{0xF000, 0x0400};
  static constexpr FarAddress kMemorySizeEntry{0xF000, 0x0410};
  static constexpr FarAddress kClockIrqEntry{0xF000, 0x0500};   // IRQ 8
  static constexpr FarAddress kIrq9Entry{0xF000, 0x0510};       // handed on to int 0Ah
  static constexpr FarAddress kSlaveIrqEntry{0xF000, 0x0520};   // IRQ 10-15
  static constexpr FarAddress kMasterIrqEntry{0xF000, 0x0530};  // IRQ 2-7
  static constexpr FarAddress kIretEntry{0xF000, 0x0FF0};       // also 1Bh and 1Ch

  explicit Bios(Machine& machine);
  ~Bios();
  Bios(const Bios&) = delete;
  Bios& operator=(const Bios&) = delete;

  BiosVideo& video() { return *video_; }

 private:
  void init_data_area();
  void init_vectors();
  void install_keyboard();

  // int 08h, 09h, 16h.
  void timer_interrupt(Regs& r);
  void keyboard_interrupt(Regs& r);
  void keyboard_service(Regs& r);
  void check_key(Regs& r, bool enhanced);
  void other_keyboard_service(Regs& r);

  // Keyboard helpers (bios_keyboard.cpp).
  void handle_scan_code(uint8_t code);
  void handle_break_key();
  void update_leds();
  bool buffer_store(uint16_t word);
  bool buffer_peek(uint16_t& word) const;
  void buffer_drop();
  bool next_key(uint16_t& word, bool enhanced, bool remove) {
    // An empty ring, as it is at almost every poll, without a call.
    return bda_read16(bda::kBufferHead) != bda_read16(bda::kBufferTail) && take_key(word, enhanced, remove);
  }
  bool take_key(uint16_t& word, bool enhanced, bool remove);
  bool send_to_keyboard(uint8_t value);

  // The data area through a pointer to its first byte: an offset reaches
  // at most 0040h:FFFFh, below video memory and the megabyte's end, so
  // these are what the memory's own accessors do there.
  uint8_t bda_read8(uint16_t offset) const { return bda_[offset]; }
  uint16_t bda_read16(uint16_t offset) const { return uint16_t(bda_[offset] | bda_[offset + 1] << 8); }
  void bda_write8(uint16_t offset, uint8_t value) { bda_[offset] = value; }
  void bda_write16(uint16_t offset, uint16_t value) {
    bda_[offset] = uint8_t(value);
    bda_[offset + 1] = uint8_t(value >> 8);
  }

  Machine& machine_;
  uint8_t* bda_;
  std::unique_ptr<BiosVideo> video_;
  bool sending_to_keyboard_ = false;
};

}  // namespace machine
