// The PC's first megabyte: real-mode segment:offset addressing over one
// flat array, wrapping at 1 MiB as an 8086 does.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "machine/recycled.h"

namespace machine {

class Memory {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  static constexpr uint32_t kVideoStart = 0xA0000;
  static constexpr uint32_t kVideoEnd = 0xC0000;

  Memory() : bytes_(Recycled<uint8_t>::take(kSize, 0)) {}
  ~Memory() { Recycled<uint8_t>::give_back(std::move(bytes_)); }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  static uint32_t linear(uint16_t segment, uint16_t offset) {
    return ((uint32_t(segment) << 4) + offset) & (kSize - 1);
  }

  uint8_t read8(uint32_t lin) const { return bytes_[lin & (kSize - 1)]; }
  void write8(uint32_t lin, uint8_t value) {
    lin &= kSize - 1;
    uint8_t& b = bytes_[lin];
    // Only a real change counts, so a loop that redraws the same cells
    // still looks idle to the automation.
    if (b != value) {
      b = value;
      if (lin >= kVideoStart && lin < kVideoEnd) ++video_changes_;
    }
  }
  uint16_t read16(uint32_t lin) const {
    lin &= kSize - 1;
    if (lin == kSize - 1) return uint16_t(read8(lin) | (read8(0) << 8));
    return uint16_t(bytes_[lin] | (bytes_[lin + 1] << 8));
  }
  void write16(uint32_t lin, uint16_t v) {
    write8(lin, uint8_t(v));
    write8(lin + 1, uint8_t(v >> 8));
  }

  // Blocks wrap at 1 MiB like single bytes; a write counts its changes to
  // video memory as single writes do.
  void read_block(uint32_t lin, void* dst, uint32_t n) const {
    auto* d = static_cast<uint8_t*>(dst);
    while (n > 0) {
      lin &= kSize - 1;
      uint32_t run = kSize - lin < n ? kSize - lin : n;
      std::memcpy(d, bytes_.data() + lin, run);
      d += run;
      lin += run;
      n -= run;
    }
  }
  void write_block(uint32_t lin, const void* src, uint32_t n) {
    auto* s = static_cast<const uint8_t*>(src);
    while (n > 0) {
      lin &= kSize - 1;
      uint32_t run = kSize - lin < n ? kSize - lin : n;
      if (lin + run <= kVideoStart || lin >= kVideoEnd) {
        std::memcpy(bytes_.data() + lin, s, run);
      } else {
        for (uint32_t i = 0; i < run; ++i) write8(lin + i, s[i]);
      }
      s += run;
      lin += run;
      n -= run;
    }
  }

  // `words` copies of a 16-bit pattern (low byte first) from lin, inside
  // the first megabyte; changes counted as single writes count them.
  void fill16(uint32_t lin, uint16_t pattern, uint32_t words) {
    lin &= kSize - 1;
    const uint32_t end = lin + 2 * words;
    const bool inside = lin >= kVideoStart && end <= kVideoEnd;
    if (end > kSize || (!inside && lin < kVideoEnd && end > kVideoStart)) {
      for (uint32_t i = 0; i < words; ++i) write16(lin + 2 * i, pattern);
      return;
    }
    uint8_t* b = bytes_.data() + lin;
    uint8_t* const e = b + 2 * words;
    // Eight bytes (four words) at a time: a byte of `differ` is nonzero
    // where the old byte was not the pattern's, and its top bit is set in
    // `changed_bytes` then.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const uint8_t low = uint8_t(pattern), high = uint8_t(pattern >> 8);
    const uint8_t group[8] = {low, high, low, high, low, high, low, high};
    uint64_t eight;
    std::memcpy(&eight, group, 8);
    uint64_t changed = 0;
    for (; e - b >= 8; b += 8) {
      uint64_t old;
      std::memcpy(&old, b, 8);
      const uint64_t differ = old ^ eight;
      const uint64_t changed_bytes = (((differ & kLow7) + kLow7) | differ) & ~kLow7;
      changed += uint64_t(__builtin_popcountll(changed_bytes));
      std::memcpy(b, &eight, 8);
    }
    for (; b < e; b += 2) {
      changed += uint64_t(b[0] != low) + uint64_t(b[1] != high);
      b[0] = low;
      b[1] = high;
    }
    if (inside) video_changes_ += changed;
  }

  // Direct view for devices that scan a region (the VGA renderer).
  const uint8_t* data() const { return bytes_.data(); }
  // For the platform's inline accessors, which do what read8 and write8
  // do without a call.
  uint8_t* bytes() { return bytes_.data(); }
  uint64_t* video_change_cell() { return &video_changes_; }

  // Counts writes that changed a byte of video memory (A0000h-BFFFFh);
  // the VGA adds its own changes (mode, font, palette) through
  // note_video_change().
  uint64_t video_changes() const { return video_changes_; }
  void note_video_change() { ++video_changes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t video_changes_ = 0;
};

}  // namespace machine
