// 8237A DMA controllers and the 74LS612 page registers of an AT.
//
// First controller (channels 0-3, bytes), ports 00h-0Fh; the second
// (channels 4-7, words) decodes the same registers on even ports C0h-DEh
// (register r at C0h + 2r; the odd ports alias them):
//   r 0-7  W/R  channel r/2 address (even r) or count (odd r), byte by byte
//              through the flip-flop
//   r 8    R    status: bits 3..0 terminal count (cleared by the read),
//              bits 7..4 request pending         W  command (bit 2 = disable)
//   r 9    W    request: bits 1..0 channel, bit 2 set/clear
//   r 10   W    single mask: bits 1..0 channel, bit 2 = mask
//   r 11   W    mode: bits 1..0 channel, the rest as the kMode constants
//   r 12   W    clear the byte flip-flop
//   r 13   R    temporary register                W  master clear
//   r 14   W    clear all masks
//   r 15   W    write all masks (bits 3..0)
// Page registers 80h-8Fh: channel 0 87h, 1 83h, 2 81h, 3 82h, 4 8Fh, 5 8Bh,
// 6 89h, 7 8Ah; the others are plain latches.
#include "machine/dma.h"

#include <cstring>

namespace machine {

namespace {

constexpr uint16_t kSecondBase = 0xC0;

enum : int {
  kRegStatus = 8,  // read; command when written
  kRegRequest = 9,
  kRegSingleMask = 10,
  kRegMode = 11,
  kRegClearFlipFlop = 12,
  kRegMasterClear = 13,  // write; temporary register when read
  kRegClearMasks = 14,
  kRegAllMasks = 15,
};

constexpr uint8_t kSelectMask = 0x03;
constexpr uint8_t kSetBit = 0x04;  // request and single-mask registers

}  // namespace

Dma::Dma(IoBus& io, Memory& memory) : memory_(memory) {
  // As the BIOS leaves it: every channel masked but 4, which cascades the
  // first controller into the second.
  channels_[4].mode = kModeCascade;
  channels_[4].masked = false;

  IoBus::Mapping first;
  first.read8 = [this](uint16_t port) { return read_register(0, port & 15); };
  first.write8 = [this](uint16_t port, uint8_t v) { write_register(0, port & 15, v); };
  first_ports_ = io.map(0x00, 16, std::move(first));

  IoBus::Mapping second;
  second.read8 = [this](uint16_t port) { return read_register(1, ((port - kSecondBase) >> 1) & 15); };
  second.write8 = [this](uint16_t port, uint8_t v) { write_register(1, ((port - kSecondBase) >> 1) & 15, v); };
  second_ports_ = io.map(kSecondBase, 32, std::move(second));

  IoBus::Mapping pages;
  pages.read8 = [this](uint16_t port) { return pages_[port - kPageBase]; };
  pages.write8 = [this](uint16_t port, uint8_t v) { pages_[port - kPageBase] = v; };
  page_ports_ = io.map(kPageBase, 16, std::move(pages));
}

void Dma::set_request(int ch, bool active) {
  uint8_t bit = uint8_t(1u << (ch & 3));
  uint8_t& r = controllers_[ch >> 2].requests;
  r = active ? uint8_t(r | bit) : uint8_t(r & ~bit);
}

uint8_t Dma::read_register(int c, int reg) {
  Controller& k = controllers_[c];
  if (reg < 8) {
    Channel& ch = channel(c, reg >> 1);
    uint16_t value = (reg & 1) ? ch.current_count : ch.current_address;
    bool high = k.flip_flop_high;
    k.flip_flop_high = !high;
    return uint8_t(high ? value >> 8 : value);
  }
  switch (reg) {
    case kRegStatus: {
      uint8_t value = uint8_t(k.status_tc | ((k.requests | k.soft_requests) << 4));
      k.status_tc = 0;
      return value;
    }
    case kRegMasterClear:
      return k.temporary;
    case kRegAllMasks: {
      uint8_t masks = 0xF0;
      for (int n = 0; n < 4; ++n)
        if (channel(c, n).masked) masks |= uint8_t(1u << n);
      return masks;
    }
    default:
      return 0xFF;  // write-only registers
  }
}

void Dma::master_clear(int c) {
  Controller& k = controllers_[c];
  k.flip_flop_high = false;
  k.command = 0;
  k.status_tc = 0;
  k.soft_requests = 0;
  k.temporary = 0;
  for (int n = 0; n < 4; ++n) channel(c, n).masked = true;
}

void Dma::write_register(int c, int reg, uint8_t value) {
  Controller& k = controllers_[c];
  if (reg < 8) {
    Channel& ch = channel(c, reg >> 1);
    bool high = k.flip_flop_high;
    k.flip_flop_high = !high;
    // Writing sets the base and the current register together.
    uint16_t& base = (reg & 1) ? ch.base_count : ch.base_address;
    base = high ? uint16_t((base & 0x00FF) | (value << 8)) : uint16_t((base & 0xFF00) | value);
    ((reg & 1) ? ch.current_count : ch.current_address) = base;
    return;
  }
  switch (reg) {
    case kRegStatus:
      k.command = value;
      break;
    case kRegRequest: {
      uint8_t bit = uint8_t(1u << (value & kSelectMask));
      k.soft_requests = (value & kSetBit) ? uint8_t(k.soft_requests | bit) : uint8_t(k.soft_requests & ~bit);
      break;
    }
    case kRegSingleMask:
      channel(c, value & kSelectMask).masked = value & kSetBit;
      break;
    case kRegMode:
      channel(c, value & kSelectMask).mode = value;
      break;
    case kRegClearFlipFlop:
      k.flip_flop_high = false;
      break;
    case kRegMasterClear:
      master_clear(c);
      break;
    case kRegClearMasks:
      for (int n = 0; n < 4; ++n) channel(c, n).masked = false;
      break;
    case kRegAllMasks:
      for (int n = 0; n < 4; ++n) channel(c, n).masked = value & (1u << n);
      break;
  }
}

int Dma::transfer(int ch, bool to_device, uint8_t* dst, const uint8_t* src, int max_units, bool* terminal_count) {
  if (terminal_count) *terminal_count = false;
  if (ch < 0 || ch > 7) return 0;
  Channel& c = channels_[ch];
  Controller& k = controllers_[ch >> 2];
  const bool word = ch >= 4;
  const uint32_t unit_bytes = word ? 2 : 1;
  const uint8_t wanted = to_device ? kModeRead : kModeWrite;
  const bool decrement = c.mode & kModeDecrement;
  int moved = 0;
  // In runs: as many transfers as go before terminal count or before the
  // address wraps inside its 16 bits (the page register never changes, so
  // a transfer wraps within its 64 KB, or 128 KB, page).
  while (moved < max_units) {
    if (c.masked || (k.command & kCommandDisable) || (c.mode & kModeKindMask) == kModeCascade) break;
    uint32_t run = uint32_t(max_units - moved);
    uint32_t to_terminal = uint32_t(c.current_count) + 1;
    uint32_t to_wrap = decrement ? uint32_t(c.current_address) + 1 : 0x10000u - c.current_address;
    if (run > to_terminal) run = to_terminal;
    if (run > to_wrap) run = to_wrap;
    const bool moves_memory = (c.mode & kModeTypeMask) == wanted;
    uint8_t* out = dst ? dst + size_t(moved) * unit_bytes : nullptr;
    const uint8_t* in = src ? src + size_t(moved) * unit_bytes : nullptr;
    if (!decrement) {
      uint32_t lin = current_linear_address(ch);
      if (to_device) {
        if (out) {
          if (moves_memory)
            memory_.read_block(lin, out, run * unit_bytes);
          else
            std::memset(out, 0xFF, run * unit_bytes);
        }
      } else if (moves_memory && in) {
        memory_.write_block(lin, in, run * unit_bytes);
      }
    } else {
      // Downwards the units come in falling address order, the bytes of a
      // word still low first.
      for (uint32_t i = 0; i < run; ++i) {
        uint32_t lin = current_linear_address(ch) - i * unit_bytes;
        for (uint32_t b = 0; b < unit_bytes; ++b) {
          if (to_device) {
            if (out) out[i * unit_bytes + b] = moves_memory ? memory_.read8(lin + b) : 0xFF;
          } else if (moves_memory && in) {
            memory_.write8(lin + b, in[i * unit_bytes + b]);
          }
        }
      }
    }
    moved += int(run);
    c.current_address = uint16_t(c.current_address + (decrement ? -int32_t(run) : int32_t(run)));
    c.current_count = uint16_t(c.current_count - run);
    if (run < to_terminal) continue;
    // Terminal count: the count went past 0 to FFFFh.
    k.status_tc |= uint8_t(1u << (ch & 3));
    if (terminal_count) *terminal_count = true;
    if (c.mode & kModeAutoInit) {
      c.current_address = c.base_address;
      c.current_count = c.base_count;
    } else {
      c.masked = true;
      break;
    }
  }
  return moved;
}

int Dma::write_from_device(int ch, const uint8_t* src, int max_units, bool* terminal_count) {
  return transfer(ch, false, nullptr, src, max_units, terminal_count);
}

}  // namespace machine
