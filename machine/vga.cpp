// The VGA's register file, DAC, character generator RAM and beam timing.
// The picture itself is drawn in vga_render.cpp.
#include "machine/vga.h"

#include <algorithm>
#include <cstring>

namespace machine {

// Register tables of the two modes the BIOS sets (the standard values).
const VgaRegisterSet kVgaMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00},
};

// Register 09h is 41h: a cell height of 2 without the double scan bit, so the 400 displayed lines
// carry 200 rows. Graphics register 06h is 05h, whose bits 3-2 select the 64 KB window at A0000h.
const VgaRegisterSet kVgaMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00},
};

// Writes all 256 entries; those from 64 up stay black. The values are 6-bit, as port 3C9h takes
// them.
void vga_text_palette(uint8_t dac[768]) {
  // The text palette registers pick from 64 colours coded rgbRGB: the
  // upper-case bits add two thirds of full scale, the lower-case one third.
  std::memset(dac, 0, 768);
  for (int i = 0; i < 64; ++i) {
    // Example: colour 14h has bits 4 and 2 set, giving red 2Ah, green 15h and blue 0, which is
    // brown. Mode 03h's attribute register 6 selects it.
    auto level = [i](int high_bit, int low_bit) {
      return uint8_t(((i >> high_bit) & 1) * 0x2A + ((i >> low_bit) & 1) * 0x15);
    };
    dac[i * 3 + 0] = level(2, 5);
    dac[i * 3 + 1] = level(1, 4);
    dac[i * 3 + 2] = level(0, 3);
  }
}

void vga_256_colour_palette(uint8_t dac[768]) {
  std::memset(dac, 0, 768);
  // 0-15: the sixteen text colours.
  static const uint8_t kSixteen[16][3] = {
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
      {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
      {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
      {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
  for (int i = 0; i < 16; ++i) std::memcpy(dac + i * 3, kSixteen[i], 3);
  // 16-31: a grey ramp.
  static const uint8_t kGrey[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                    0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
  for (int i = 0; i < 16; ++i) dac[(16 + i) * 3] = dac[(16 + i) * 3 + 1] = dac[(16 + i) * 3 + 2] = kGrey[i];
  // 32-247: nine hue wheels of 24 steps (three brightnesses, each at three
  // saturations); a wheel's five levels run from its floor to its top.
  static const uint8_t kLevels[9][5] = {
      {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F}, {0x2D, 0x31, 0x36, 0x3A, 0x3F},
      {0x00, 0x07, 0x0E, 0x15, 0x1C}, {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
      {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10}, {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
  // Which level each component takes on the 24 steps, blue round to blue.
  static const uint8_t kWheel[24][3] = {{0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3},
                                        {4, 0, 2}, {4, 0, 1}, {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0},
                                        {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0}, {0, 4, 0}, {0, 4, 1},
                                        {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
  // Example: wheel 1, step 4 is entry 32 + 24 + 4 = 60. Its kWheel row {4, 0, 4} picks 3Fh, 1Fh,
  // 3Fh from the second row of levels.
  for (int w = 0; w < 9; ++w)
    for (int s = 0; s < 24; ++s)
      for (int c = 0; c < 3; ++c) dac[(32 + w * 24 + s) * 3 + c] = kLevels[w][kWheel[s][c]];
  // 248-255 stay black.
}

// Inverse of line_start(). Works in integers throughout, so the position does not drift however
// long the machine runs.
Vga::Beam Vga::beam_at(Nanos t) {
  // Frames advance at 70.086 Hz: one frame is 10^12 units of t x rate_mhz.
  constexpr unsigned __int128 kUnit = 1'000'000'000'000ull;
  // Nanoseconds times millihertz gives 10^9 x 10^3 units a frame. The product needs 128 bits: 64
  // would overflow after about three days of machine time. Times before 0 count as 0.
  unsigned __int128 scaled = (unsigned __int128)(t < 0 ? 0 : t) * kFrameRate_mhz;
  Beam b;
  b.frame = int64_t(scaled / kUnit);
  unsigned __int128 in_lines = (scaled % kUnit) * kLinesPerFrame;
  b.line = int(in_lines / kUnit);
  b.clock = int((in_lines % kUnit) * kClocksPerLine / kUnit);
  return b;
}

// The frame must not be negative, since it is cast to unsigned.
Nanos Vga::line_start(int64_t frame, int line) {
  constexpr unsigned __int128 kUnit = 1'000'000'000'000ull;
  unsigned __int128 lines = (unsigned __int128)frame * kLinesPerFrame + line;
  unsigned __int128 denom = (unsigned __int128)kLinesPerFrame * kFrameRate_mhz;
  return Nanos((lines * kUnit + denom - 1) / denom);
}

Vga::Vga(IoBus& io, Memory& memory, Clock& clock) : memory_(memory), clock_(clock), font_ram_(8 * kBlockBytes, 0) {
  // The adapter comes up as the video BIOS's start-up leaves it: mode 03h
  // registers, the text palette, the 8x16 ROM font in block 0.
  misc_ = kVgaMode03.misc;
  // The arrays are larger than the mode tables; the entries past the copied ones keep their zero
  // from initialisation.
  std::copy(std::begin(kVgaMode03.sequencer), std::end(kVgaMode03.sequencer), seq_.begin());
  std::copy(std::begin(kVgaMode03.crtc), std::end(kVgaMode03.crtc), crtc_.begin());
  std::copy(std::begin(kVgaMode03.graphics), std::end(kVgaMode03.graphics), gc_.begin());
  std::copy(std::begin(kVgaMode03.attribute), std::end(kVgaMode03.attribute), attr_.begin());
  attr_index_ = kAttrPaletteSource;
  vga_text_palette(dac_.data());
  // Has to follow the CRTC copy: load_font() repacks the glyphs at the cell height from register
  // 09h, which would be 1 while that register is still zero.
  load_font(0, 0, 256, 16, kRomFont8x16, true);

  IoBus::Mapping m;
  // The handlers hold this pointer, so the object must stay where it was built; the deleted copy
  // operations ensure that.
  m.read8 = [this](uint16_t port) { return read_port(port); };
  m.write8 = [this](uint16_t port, uint8_t value) { write_port(port, value); };
  ports_ = io.map(kPortFirst, kPortCount, std::move(m));
}

// Counts a video change only when the value differs, so a program that rewrites the same values
// does not alter picture_generation(). Registers that affect the picture must be written through
// here, or the cached blink scan goes stale.
void Vga::set_register(uint8_t& reg, uint8_t value) {
  if (reg == value) return;
  reg = value;
  memory_.note_video_change();
}

uint8_t Vga::read_port(uint16_t port) {
  switch (port) {
    case 0x3C0:
      return attr_index_;
    case 0x3C1:
      // Indexes 15h-1Fh are inside the array but refuse writes, so they read as zero.
      return attr_[attr_index_ & 0x1F];
    case 0x3C2:
      return 0x00;  // input status 0: no switch sense, no CRT interrupt
    case 0x3C4:
      return seq_index_;
    case 0x3C5:
      return seq_[seq_index_ & 7];
    case 0x3C6:
      return pel_mask_;
    case 0x3C7:
      return dac_reading_ ? 0x03 : 0x00;
    case 0x3C8:
      return dac_write_index_;
    case 0x3C9: {
      // Reading has its own index and component, apart from the write side's, so reads do not
      // disturb a colour being written. The 8-bit index wraps from 255 to 0.
      uint8_t v = dac_[dac_read_index_ * 3 + dac_read_component_];
      if (++dac_read_component_ == 3) {
        dac_read_component_ = 0;
        ++dac_read_index_;
      }
      return v;
    }
    case 0x3CC:
      return misc_;
    case 0x3CE:
      return gc_index_;
    case 0x3CF:
      return gc_[gc_index_ & 0x0F];
    case 0x3D4:
      return crtc_index_;
    case 0x3D5:
      return crtc_index_ < kCrtcRegisterCount ? crtc_[crtc_index_] : 0xFF;
    case 0x3DA:
      return input_status_1();
    default:
      return 0xFF;
  }
}

void Vga::write_port(uint16_t port, uint8_t value) {
  switch (port) {
    case 0x3C0:
      // One port takes index and data in turn. The index goes through set_register() because its
      // bit 5 decides whether the picture shows.
      if (!attr_expect_data_) {
        set_register(attr_index_, value & 0x3F);
      } else if ((attr_index_ & 0x1F) < kAttrRegisterCount) {
        set_register(attr_[attr_index_ & 0x1F], value);
      }
      // Flips even when the data went to a register that does not exist; otherwise the program's
      // next index would be taken as data.
      attr_expect_data_ = !attr_expect_data_;
      break;
    case 0x3C2:
      set_register(misc_, value);
      break;
    case 0x3C4:
      seq_index_ = value & 7;
      break;
    case 0x3C5:
      if (seq_index_ < 5) set_register(seq_[seq_index_], value);
      break;
    case 0x3C6:
      set_register(pel_mask_, value);
      break;
    case 0x3C7:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_reading_ = true;
      break;
    case 0x3C8:
      // Restarting at red drops a colour left half written.
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_reading_ = false;
      break;
    case 0x3C9:
      // Each colour is taken in as a whole once its blue arrives.
      dac_latch_[dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        dac_write_component_ = 0;
        set_dac_entry(dac_write_index_, dac_latch_);
        ++dac_write_index_;
      }
      break;
    case 0x3CE:
      gc_index_ = value & 0x0F;
      break;
    case 0x3CF:
      if (gc_index_ < 9) set_register(gc_[gc_index_], value);
      break;
    case 0x3D4:
      crtc_index_ = value & 0x1F;
      break;
    case 0x3D5: {
      if (crtc_index_ >= kCrtcRegisterCount) break;
      // Register 11h itself stays writable, so a program can clear the protection. Mode 03h sets
      // 11h to 8Eh, so registers 0-7 are protected from start-up.
      bool protect = crtc_[kCrtcRetraceEnd] & kCrtcProtect;
      if (protect && crtc_index_ < 7) break;
      if (protect && crtc_index_ == kCrtcOverflow) {
        // Only the line compare bit stays writable.
        value = uint8_t((crtc_[kCrtcOverflow] & ~0x10) | (value & 0x10));
      }
      // Kept from before the write to tell whether the cell height changed. Only bits 4-0 matter
      // to the packed font; a change of the double scan bit alone needs no repacking.
      uint8_t before = crtc_[kCrtcMaxScanLine];
      set_register(crtc_[crtc_index_], value);
      if (crtc_index_ == kCrtcMaxScanLine && ((before ^ value) & 0x1F)) repack_font();
      break;
    }
    default:
      break;
  }
}

// Reading the port has a side effect: the next write to 3C0h is an index again, which lets a
// program get the pair back in step.
uint8_t Vga::input_status_1() {
  attr_expect_data_ = false;
  Beam b = beam_at(clock_.now());
  uint8_t status = 0;
  if (b.line >= retrace_start_line() && b.line < retrace_end_line()) status |= kStatusRetrace;
  // In mode 03h 80 of the 100 clocks are visible, so the not-displaying bit is set for the last 20
  // clocks of each displayed line and throughout the lines from 400 on.
  int visible_clocks = crtc_[kCrtcHorizontalDisplayEnd] + 1;
  if (b.line >= displayed_lines() || b.clock >= visible_clocks) status |= kStatusNotDisplaying;
  return status;
}

int Vga::displayed_lines() const {
  int overflow = crtc_[kCrtcOverflow];
  // The line number has ten bits; overflow bits 1 and 6 supply bits 8 and 9. Example: 8Fh with
  // overflow 1Fh gives 18Fh = 399, so 400 lines.
  int end = crtc_[kCrtcDisplayEnd] | ((overflow & 0x02) << 7) | ((overflow & 0x40) << 3);
  return end + 1;
}

int Vga::retrace_start_line() const {
  int overflow = crtc_[kCrtcOverflow];
  // Here overflow bits 2 and 7 supply bits 8 and 9. Mode 03h: 9Ch and 1Fh give 19Ch = 412.
  return crtc_[kCrtcRetraceStart] | ((overflow & 0x04) << 6) | ((overflow & 0x80) << 2);
}

int Vga::retrace_end_line() const {
  // The register holds only the low four bits of the line that ends it.
  int start = retrace_start_line();
  int span = ((crtc_[kCrtcRetraceEnd] & 0x0F) - start) & 0x0F;
  return start + (span == 0 ? 16 : span);
}

void Vga::set_dac_entry(int index, const uint8_t rgb[3]) {
  uint8_t* e = &dac_[size_t(index & 0xFF) * 3];
  // Loading the same colour again is not a picture change.
  if (std::memcmp(e, rgb, 3) == 0) return;
  std::memcpy(e, rgb, 3);
  memory_.note_video_change();
}

// Glyphs sit in fixed 32-byte slots whatever their height, while the source is packed at
// bytes_per_glyph. Ranges that run past glyph 255 are cut short.
void Vga::load_font(int block, int first, int count, int bytes_per_glyph, const uint8_t* glyphs, bool rom) {
  block &= 7;
  first = std::clamp(first, 0, 256);
  count = std::clamp(count, 0, 256 - first);
  int rows = std::clamp(bytes_per_glyph, 0, 32);
  for (int g = 0; g < count; ++g) {
    uint8_t* dst = &font_ram_[size_t(block) * kBlockBytes + size_t(first + g) * 32];
    std::memcpy(dst, glyphs + size_t(g) * bytes_per_glyph, size_t(rows));
    // Clears rows left by a taller font, so a cell higher than the new glyphs shows blank lines
    // below them.
    std::memset(dst + rows, 0, size_t(32 - rows));
  }
  // Only block 0 counts, as it is the one packed_font_ is made from.
  if (block == 0) rom_font_loaded_ = rom;
  repack_font();
  memory_.note_video_change();
}

void Vga::repack_font() {
  int h = font_height();
  // May move the buffer, so a pointer from font_glyphs() must be fetched again after a font load
  // or a cell height change. Glyph 41h at height 16 starts at byte 65 x 16 = 1040.
  packed_font_.assign(size_t(256) * h, 0);
  for (int c = 0; c < 256; ++c)
    for (int r = 0; r < h; ++r) packed_font_[size_t(c) * h + r] = font_byte(0, c, r);
}

int Vga::font_height() const { return cell_height(); }

bool Vga::text_mode() const { return !(attr_[kAttrModeControl] & kAttrGraphics); }

int Vga::text_columns() const { return crtc_[kCrtcHorizontalDisplayEnd] + 1; }

int Vga::text_rows() const {
  // Double scan shows each cell line twice: 400 lines of 8-line cells make 50 rows, or 25 when
  // doubled. A partial row at the bottom is not counted.
  int per_row = cell_height() * (double_scan() ? 2 : 1);
  return displayed_lines() / per_row;
}

uint32_t Vga::memory_window_base() const {
  switch ((gc_[kGcMisc] >> 2) & 3) {
    case 2:
      return 0xB0000;
    case 3:
      return 0xB8000;
    default:
      return 0xA0000;
  }
}

// Sizes must stay powers of two, since any_blinking_cell() wraps offsets with size - 1.
uint32_t Vga::memory_window_size() const {
  switch ((gc_[kGcMisc] >> 2) & 3) {
    case 0:
      return 0x20000;
    case 1:
      return 0x10000;
    default:
      return 0x8000;
  }
}

// The start address counts cells of two bytes, character and attribute: 80 in mode 03h gives
// B80A0h.
uint32_t Vga::text_base() const { return memory_window_base() + uint32_t(start_address()) * 2; }

bool Vga::cursor_in_view() const {
  int cell = int(cursor_address()) - int(start_address());
  int pitch = row_pitch_cells();
  // A cursor before the display start is out of view, and a pitch of zero would divide by zero
  // below.
  if (cell < 0 || pitch <= 0) return false;
  // When the pitch is wider than the screen, a cursor in the cells past the last column is hidden
  // too.
  return cell / pitch < text_rows() && cell % pitch < text_columns();
}

bool Vga::cursor_visible() const {
  if (!text_mode()) return false;
  if (crtc_[kCrtcCursorStart] & kCrtcCursorOff) return false;
  int start = crtc_[kCrtcCursorStart] & 0x1F;
  int end = crtc_[kCrtcCursorEnd] & 0x1F;
  // A start line after the end line, or past the cell, draws nothing on a VGA.
  if (start > end || start >= cell_height()) return false;
  return cursor_in_view();
}

int Vga::cursor_row() const {
  int pitch = row_pitch_cells();
  // Example: cursor 170, start 80 and pitch 80 give cell 90, which is row 1, column 10. The result
  // is a screen position only while cursor_in_view() holds.
  return pitch > 0 ? (int(cursor_address()) - int(start_address())) / pitch : 0;
}

int Vga::cursor_column() const {
  int pitch = row_pitch_cells();
  return pitch > 0 ? (int(cursor_address()) - int(start_address())) % pitch : 0;
}

// On for frames 0-15, off for 16-31, and so on; the phase comes from the clock alone.
bool Vga::blink_on() const { return ((beam_at(clock_.now()).frame / kBlinkFrames) & 1) == 0; }

bool Vga::cursor_blink_on() const { return ((beam_at(clock_.now()).frame / kCursorBlinkFrames) & 1) == 0; }

bool Vga::any_blinking_cell() const {
  uint64_t changes = memory_.video_changes();
  // The change count is the cache's key, so the scan over the cells runs at most once for each
  // count. The initial ~0 makes the first call scan.
  if (changes == blink_scan_changes_) return blink_scan_result_;
  blink_scan_changes_ = changes;
  blink_scan_result_ = false;
  if (!text_mode() || !(attr_[kAttrModeControl] & kAttrBlink)) return false;
  const uint8_t* mem = memory_.data();
  uint32_t base = memory_window_base(), size = memory_window_size();
  uint32_t first = uint32_t(start_address()) * 2;
  int pitch = row_pitch_cells(), rows = text_rows(), cols = text_columns();
  for (int r = 0; r < rows && !blink_scan_result_; ++r)
    for (int c = 0; c < cols; ++c) {
      // The + 1 picks the attribute byte, and the mask wraps within the window: with the display
      // start at 3FFFh, cell 0's attribute is at 7FFFh and cell 1's at 0001h.
      uint32_t at = (first + uint32_t(r * pitch + c) * 2 + 1) & (size - 1);
      if (mem[base + at] & 0x80) {
        blink_scan_result_ = true;
        break;
      }
    }
  return blink_scan_result_;
}

uint64_t Vga::picture_generation() const {
  // Multiplying by 4 frees two low bits for the blink phases: with 5 changes the value is 20, or
  // 23 when both are off. The phases count only if something on screen blinks, so a still picture
  // keeps its number. Compare for equality only, since the value falls back when a phase turns on.
  uint64_t generation = memory_.video_changes() * 4;
  if (text_mode()) {
    if (any_blinking_cell() && !blink_on()) generation += 1;
    if (cursor_visible() && !cursor_blink_on()) generation += 2;
  }
  return generation;
}

}  // namespace machine
