// UltraSound GF1 registers and card memory.
//
// Ports, offsets from the base (2x0h):
//   +0    W   mix control                 +6    R   IRQ status
//   +8/9  R/W AdLib timer                 +0Bh  W   IRQ/DMA latch
//   +102h R/W voice select                +103h R/W register select
//   +104h R/W data low (or word)          +105h R/W data high / 8-bit data
//   +106h W   MAX board control           +107h R/W card memory at 43h/44h
//   +10Ch..10Fh MAX codec                 +506h R   board revision
#include "machine/gus/ultrasound.h"

#include "machine/machine.h"

namespace machine {

// The bus keeps callbacks that capture this, so the object must stay at one address while its
// ports are mapped.
UltraSound::UltraSound(Machine& machine, Settings settings)
    : machine_(machine), settings_(settings), dram_(settings.memory_bytes, 0) {
  IoBus::Mapping low;
  low.read8 = [this](uint16_t p) { return read_port(p); };
  low.write8 = [this](uint16_t p, uint8_t v) { write_port(p, v); };
  low_ports_ = machine_.io().map(settings_.port, 16, low);
  // The upper range shares the byte handlers and adds word ones. Once read16 and write16 are set,
  // the bus hands them every word access that starts in this range, so they must split those for
  // other ports themselves.
  IoBus::Mapping high = low;
  // Register data is decoded as a word at +104h.
  high.read16 = [this](uint16_t p) -> uint16_t {
    // One fetch serves the whole word. Split into bytes, the register would be read twice, and for
    // 41h and 49h the first read would clear bit 6 before the high byte was taken.
    if (p == settings_.port + 0x104) return read_register(register_select_);
    return uint16_t(read_port(p) | (read_port(uint16_t(p + 1)) << 8));
  };
  high.write16 = [this](uint16_t p, uint16_t v) {
    if (p == settings_.port + 0x104) {
      write_register(register_select_, v);
      return;
    }
    write_port(p, uint8_t(v));
    write_port(uint16_t(p + 1), uint8_t(v >> 8));
  };
  high_ports_ = machine_.io().map(uint16_t(settings_.port + 0x100), 16, high);
  IoBus::Mapping rev;
  rev.read8 = [this](uint16_t) -> uint8_t { return settings_.max ? 0x0A : 0xFF; };
  revision_port_ = machine_.io().map(uint16_t(settings_.port + 0x506), 1, rev);
  codec_[12] = 0x8A;
  reset_gf1();
}

// Runs from the constructor and on each write to 4Ch with bit 0 clear. Voice control, ramp
// control, volume and pan return to their defaults, but voice addresses, frequencies, ramp bounds,
// the port selects and the card memory address are kept.
void UltraSound::reset_gf1() {
  for (Voice& v : voices_) {
    v.control = 0x03;
    v.ramp_control = 0x03;
    v.volume = 0;
    v.pan = 7;
  }
  active_voices_ = 14;
  dma_control_ = 0;
  timer_control_ = 0;
  sampling_control_ = 0;
  irq_status_ = 0;
}

uint8_t UltraSound::read_port(uint16_t port) {
  uint16_t off = uint16_t(port - settings_.port);
  switch (off) {
    case 0x006:
      return irq_status_;
    case 0x102:
      return voice_select_;
    case 0x103:
      return register_select_;
    case 0x104:
      return uint8_t(read_register(register_select_));
    case 0x105:
      return uint8_t(read_register(register_select_) >> 8);
    case 0x107:
      // The address does not advance after an access, so a program sets it again for the next
      // byte. Addresses past the fitted memory read 0, and write_port() drops writes there.
      return dram_address_ < dram_.size() ? dram_[dram_address_] : 0;
    default:
      if (settings_.max && off >= 0x10C && off <= 0x10F) {
        if (off == 0x10C) return codec_index_;
        if (off == 0x10D) return codec_[codec_index_ & 31];
        return 0;
      }
      return 0xFF;
  }
}

void UltraSound::write_port(uint16_t port, uint8_t value) {
  uint16_t off = uint16_t(port - settings_.port);
  switch (off) {
    case 0x000:
      mix_control_ = value;
      break;
    case 0x102:
      voice_select_ = value & 31;
      break;
    case 0x103:
      register_select_ = value;
      break;
    case 0x104:
      // Only latched: no register changes until 105h is written. For a 16-bit register, 34h here
      // and then 12h at 105h writes 1234h. The latch keeps its value for later writes to 105h.
      data_low_ = value;
      break;
    case 0x105:
      // 8-bit registers take the byte here; 16-bit ones take the low byte
      // written before and change now.
      write_register(register_select_, uint16_t((value << 8) | data_low_));
      break;
    case 0x106:
      board_control_ = value;
      break;
    case 0x107:
      if (dram_address_ < dram_.size()) dram_[dram_address_] = value;
      break;
    default:
      if (settings_.max && off == 0x10C) codec_index_ = value & 0x1F;
      if (settings_.max && off == 0x10D) codec_[codec_index_ & 31] = value;
      break;
  }
}

namespace {
// Tells write_register() which half of the word holds the data. The mask also matches readback
// numbers, which the comparison with 40h then rejects: 86h masks to 06h but is not below 40h, so
// the answer is false.
bool eight_bit_register(uint8_t reg) {
  switch (reg & 0x7F) {
    case 0x00: case 0x06: case 0x07: case 0x08: case 0x0C: case 0x0D: case 0x0E:
      return reg < 0x40;
    default:
      break;
  }
  switch (reg) {
    case 0x41: case 0x44: case 0x45: case 0x46: case 0x47: case 0x48: case 0x49: case 0x4C: case 0x8F:
      return true;
    default:
      return false;
  }
}
}  // namespace

uint16_t UltraSound::read_register(uint8_t reg) {
  Voice& v = voices_[voice_select_];
  auto byte = [](uint8_t b) { return uint16_t(b << 8); };  // 8-bit registers read at the high port
  switch (reg) {
    case 0x80: return byte(v.control);
    case 0x81: return v.frequency;
    case 0x82: return uint16_t(v.start >> 16);
    case 0x83: return uint16_t(v.start);
    case 0x84: return uint16_t(v.end >> 16);
    case 0x85: return uint16_t(v.end);
    case 0x86: return byte(v.ramp_rate);
    case 0x87: return byte(v.ramp_start);
    case 0x88: return byte(v.ramp_end);
    case 0x89: return v.volume;
    case 0x8A: return uint16_t(v.current >> 16);
    case 0x8B: return uint16_t(v.current);
    case 0x8C: return byte(v.pan);
    case 0x8D: return byte(v.ramp_control);
    case 0x8E: return byte(uint8_t(0xC0 | (active_voices_ - 1)));
    case 0x8F: return byte(0xE0);  // no voice interrupt pending
    case 0x41: {
      // The caller gets the value as it was, while the stored bit 6 is cleared, so a second read
      // shows it low.
      uint8_t value = dma_control_;
      dma_control_ &= uint8_t(~0x40);
      return byte(value);
    }
    case 0x42: return dma_address_;
    case 0x43: return uint16_t(dram_address_);
    case 0x44: return byte(uint8_t(dram_address_ >> 16));
    case 0x45: return byte(timer_control_);
    case 0x49: {
      uint8_t value = sampling_control_;
      sampling_control_ &= uint8_t(~0x40);
      return byte(value);
    }
    case 0x4C: return byte(reset_);
    default: return 0;
  }
}

void UltraSound::write_register(uint8_t reg, uint16_t value) {
  Voice& v = voices_[voice_select_];
  // 8-bit registers take the high half, so 0300h written to 4Ch gives 03h. Each case below that
  // uses b must be listed in eight_bit_register(), or it would take the low half.
  uint8_t b = uint8_t(eight_bit_register(reg) ? value >> 8 : value);
  switch (reg) {
    case 0x00: v.control = b; break;
    case 0x01: v.frequency = value; break;
    // Addresses arrive in halves, in either order, and each write keeps the other half: 0012h to
    // 02h and 3400h to 03h give 00123400h.
    case 0x02: v.start = (v.start & 0xFFFF) | (uint32_t(value) << 16); break;
    case 0x03: v.start = (v.start & 0xFFFF0000u) | value; break;
    case 0x04: v.end = (v.end & 0xFFFF) | (uint32_t(value) << 16); break;
    case 0x05: v.end = (v.end & 0xFFFF0000u) | value; break;
    case 0x06: v.ramp_rate = b; break;
    case 0x07: v.ramp_start = b; break;
    case 0x08: v.ramp_end = b; break;
    case 0x09: v.volume = value; break;
    case 0x0A: v.current = (v.current & 0xFFFF) | (uint32_t(value) << 16); break;
    case 0x0B: v.current = (v.current & 0xFFFF0000u) | value; break;
    case 0x0C: v.pan = b & 0x0F; break;
    case 0x0D: v.ramp_control = b; break;
    case 0x0E: {
      int n = (b & 0x1F) + 1;
      // The count stays within 14 to 32. A field of 05h means 6 and is raised to 14, which 8Eh
      // reads back as CDh.
      active_voices_ = n < 14 ? 14 : n;
      break;
    }
    case 0x41: dma_control_ = b; break;
    case 0x42: dma_address_ = value; break;
    case 0x43: dram_address_ = (dram_address_ & 0xF0000u) | value; break;
    // Four bits are kept, giving a 20-bit address: 1234h in 43h and 05h here select 51234h.
    case 0x44: dram_address_ = (dram_address_ & 0xFFFFu) | (uint32_t(b & 0x0F) << 16); break;
    case 0x45: timer_control_ = b; break;
    case 0x46: timer1_ = b; break;
    case 0x47: timer2_ = b; break;
    case 0x49: sampling_control_ = b; break;
    case 0x4C:
      // Bit 0 low holds the GF1 in reset; card memory survives.
      if (!(b & 1)) reset_gf1();
      reset_ = b;
      break;
    default: break;
  }
}

}  // namespace machine
