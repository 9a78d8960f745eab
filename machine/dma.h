// The AT's two 8237 DMA controllers: channels 0-3 move bytes, channels 4-7
// move 16-bit words; with the page registers that supply the high address.
// The controller never runs by itself: a device with a request pending calls
// read_for_device / write_from_device as its own timing demands.
#pragma once

#include <cstdint>

#include "machine/io_bus.h"
#include "machine/memory.h"

namespace machine {

class Dma {
 public:
  // Mode register fields (ports 0Bh / D6h).
  static constexpr uint8_t kModeChannelMask = 0x03;
  static constexpr uint8_t kModeTypeMask = 0x0C;
  static constexpr uint8_t kModeVerify = 0x00;
  static constexpr uint8_t kModeWrite = 0x04;  // device to memory
  static constexpr uint8_t kModeRead = 0x08;   // memory to device (playback)
  static constexpr uint8_t kModeAutoInit = 0x10;
  static constexpr uint8_t kModeDecrement = 0x20;
  static constexpr uint8_t kModeKindMask = 0xC0;
  static constexpr uint8_t kModeDemand = 0x00;
  static constexpr uint8_t kModeSingle = 0x40;
  static constexpr uint8_t kModeBlock = 0x80;
  static constexpr uint8_t kModeCascade = 0xC0;

  Dma(IoBus& io, Memory& memory);
  Dma(const Dma&) = delete;
  Dma& operator=(const Dma&) = delete;

  // Moves up to max_units transfers of channel ch (a unit is a byte on 0-3,
  // a 16-bit word = 2 bytes on 4-7). Memory to device ("read" transfer type)
  // fills dst; returns units moved. Stops early when the channel is masked
  // or reaches terminal count without auto-init; on TC sets the status bit
  // and *terminal_count = true (it is set false otherwise; may be null);
  // auto-init reloads and goes on. A channel programmed for the other
  // direction or for verify still steps its address and count but touches
  // no memory; the device then sees FFh, the idle bus.
  int read_for_device(int ch, uint8_t* dst, int max_units, bool* terminal_count) {
    // What a playing card asks for almost every time: a run that ends
    // before terminal count, upwards, from a channel set to read.
    if (unsigned(ch) < 8 && dst && max_units > 0) {
      Channel& c = channels_[ch];
      const uint8_t kind = c.mode & (kModeTypeMask | kModeDecrement);
      if (!c.masked && kind == kModeRead && (c.mode & kModeKindMask) != kModeCascade &&
          !(controllers_[ch >> 2].command & kCommandDisable) && uint32_t(max_units) <= c.current_count &&
          uint32_t(max_units) <= 0x10000u - c.current_address) {
        const uint32_t word = ch >= 4 ? 1 : 0;
        memory_.read_block(current_linear_address(ch), dst, uint32_t(max_units) << word);
        c.current_address = uint16_t(c.current_address + uint32_t(max_units));
        c.current_count = uint16_t(c.current_count - uint32_t(max_units));
        if (terminal_count) *terminal_count = false;
        return max_units;
      }
    }
    return transfer(ch, true, dst, nullptr, max_units, terminal_count);
  }
  // Device to memory ("write" transfer type); src holds max_units units.
  int write_from_device(int ch, const uint8_t* src, int max_units, bool* terminal_count);

  // The device's DREQ line, shown in the status register's request bits.
  void set_request(int ch, bool active);

  bool masked(int ch) const { return channels_[ch].masked; }
  bool auto_init(int ch) const { return channels_[ch].mode & kModeAutoInit; }
  uint8_t mode(int ch) const { return channels_[ch].mode; }
  // Physical address of the next transfer, and the count left (transfers - 1;
  // FFFFh after terminal count).
  uint32_t current_linear_address(int ch) const {
    const Channel& c = channels_[ch];
    if (ch < 4) return (uint32_t(page(ch)) << 16) | c.current_address;
    // Word channels: page bit 0 is not wired, the address counts words.
    return (uint32_t(page(ch) & 0xFE) << 16) | (uint32_t(c.current_address) << 1);
  }
  uint16_t current_count(int ch) const { return channels_[ch].current_count; }
  uint16_t base_count(int ch) const { return channels_[ch].base_count; }
  uint8_t page(int ch) const { return pages_[kPagePort[ch] - kPageBase]; }

 private:
  struct Channel {
    uint16_t base_address = 0;
    uint16_t base_count = 0;
    uint16_t current_address = 0;
    uint16_t current_count = 0;
    uint8_t mode = 0;
    bool masked = true;
  };
  struct Controller {
    bool flip_flop_high = false;  // next address/count access is the high byte
    uint8_t command = 0;
    uint8_t status_tc = 0;      // bits 3..0
    uint8_t requests = 0;       // bits 3..0: hardware DREQ lines
    uint8_t soft_requests = 0;  // bits 3..0: set through the request register
    uint8_t temporary = 0;
  };

  static constexpr uint16_t kPageBase = 0x80;
  static constexpr uint8_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
  static constexpr uint8_t kCommandDisable = 0x04;

  uint8_t read_register(int c, int reg);
  void write_register(int c, int reg, uint8_t value);
  void master_clear(int c);
  int transfer(int ch, bool to_device, uint8_t* dst, const uint8_t* src, int max_units, bool* terminal_count);
  Channel& channel(int c, int n) { return channels_[c * 4 + n]; }

  Memory& memory_;
  Channel channels_[8];
  Controller controllers_[2];
  uint8_t pages_[16] = {};  // ports 80h-8Fh
  IoBus::Handle first_ports_;
  IoBus::Handle second_ports_;
  IoBus::Handle page_ports_;
};

}  // namespace machine
