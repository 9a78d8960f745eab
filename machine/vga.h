// The VGA adapter: its register file on ports 3C0h-3DFh, the beam position
// from the machine clock, and the picture a monitor would show of the text
// or 256-colour memory the program writes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/clock.h"
#include "machine/io_bus.h"
#include "machine/memory.h"

namespace machine {

// The ROM character sets, code page 437 order, one byte a pixel row with the
// leftmost pixel in bit 7 (vga_rom_font.cpp, generated).
extern const uint8_t kRomFont8x16[256 * 16];
extern const uint8_t kRomFont8x14[256 * 14];
extern const uint8_t kRomFont8x8[256 * 8];

// One picture as the monitor shows it. Text modes come out at their dot
// resolution (720x400 for 80x25 and 80x50 in 9-dot cells). Mode 13h comes
// out as 320x200: the monitor shows each line twice, and hosts stretch the
// frame to 4:3 themselves.
struct VgaFrame {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;  // 0x00RRGGBB, row by row
};

// A mode's whole register file, as a BIOS mode table holds it.
struct VgaRegisterSet {
  uint8_t misc;
  uint8_t sequencer[5];
  uint8_t crtc[25];
  uint8_t graphics[9];
  uint8_t attribute[21];
};
extern const VgaRegisterSet kVgaMode03;  // 80x25 text, 9-dot cells, 400 lines
extern const VgaRegisterSet kVgaMode13;  // 320x200, 256 colours, chained

// The DAC contents the BIOS loads: the 64 colours of the text modes'
// palette registers, and the 256-colour default of mode 13h (6-bit values).
void vga_text_palette(uint8_t dac[768]);
void vga_256_colour_palette(uint8_t dac[768]);

class Vga {
 public:
  // Ports (colour addressing; the monochrome 3Bxh aliases are not decoded):
  //   3C0h  W  attribute controller: index, then data, alternately. Index
  //            bit 5 (palette address source) must be set or the screen
  //            shows only the overscan colour. Reading 3DAh makes the next
  //            write an index. R: the index.
  //   3C1h  R  attribute controller data at the current index
  //   3C2h  W  miscellaneous output (R: input status 0)
  //   3C4h     sequencer index; 3C5h data
  //   3C6h     DAC pel mask
  //   3C7h  W  DAC read index; R: DAC state (3 after a read index, 0 after a write index)
  //   3C8h     DAC write index
  //   3C9h     DAC data: red, green, blue of one colour (6 bits each); the
  //            index moves on after blue
  //   3CCh  R  miscellaneous output
  //   3CEh     graphics controller index; 3CFh data
  //   3D4h     CRTC index; 3D5h data (0-7 write-protected by 11h bit 7)
  //   3DAh  R  input status 1: bit 3 vertical retrace, bit 0 not displaying
  static constexpr uint16_t kPortFirst = 0x3C0;
  static constexpr uint16_t kPortCount = 0x20;

  // Sequencer registers and bits.
  static constexpr int kSeqClockingMode = 0x01;
  static constexpr uint8_t kSeq8DotCells = 0x01;  // 0 = 9-dot text cells
  static constexpr int kSeqCharMapSelect = 0x03;  // fonts for attribute bit 3 = 1 (A) and 0 (B)

  // CRTC registers and bits.
  static constexpr int kCrtcHorizontalDisplayEnd = 0x01;
  static constexpr int kCrtcOverflow = 0x07;
  static constexpr int kCrtcMaxScanLine = 0x09;  // bits 4-0 cell height - 1, bit 7 double scan
  static constexpr uint8_t kCrtcDoubleScan = 0x80;
  static constexpr int kCrtcCursorStart = 0x0A;  // bits 4-0 first cursor line
  static constexpr uint8_t kCrtcCursorOff = 0x20;
  static constexpr int kCrtcCursorEnd = 0x0B;  // bits 4-0 last cursor line
  static constexpr int kCrtcStartHigh = 0x0C;  // display start, in character (word) units
  static constexpr int kCrtcStartLow = 0x0D;
  static constexpr int kCrtcCursorHigh = 0x0E;  // cursor location, same units
  static constexpr int kCrtcCursorLow = 0x0F;
  static constexpr int kCrtcRetraceStart = 0x10;
  static constexpr int kCrtcRetraceEnd = 0x11;  // bits 3-0 end line (low bits), bit 7 protect 0-7
  static constexpr uint8_t kCrtcProtect = 0x80;
  static constexpr int kCrtcDisplayEnd = 0x12;
  static constexpr int kCrtcOffset = 0x13;  // row pitch: words x 2 in text, dwords x 2 in 13h
  static constexpr int kCrtcRegisterCount = 25;

  // Graphics controller.
  static constexpr int kGcMisc = 0x06;  // bits 3-2 memory map: 0/1 A0000h, 2 B0000h, 3 B8000h

  // Attribute controller.
  static constexpr int kAttrModeControl = 0x10;
  static constexpr uint8_t kAttrGraphics = 0x01;
  static constexpr uint8_t kAttrLineGraphics = 0x04;  // 9th column of C0h-DFh repeats the 8th
  static constexpr uint8_t kAttrBlink = 0x08;         // attribute bit 7 blinks (else bright background)
  static constexpr uint8_t kAttr256Colour = 0x40;
  static constexpr uint8_t kAttrP54Select = 0x80;  // DAC index bits 5-4 from 14h
  static constexpr int kAttrOverscan = 0x11;
  static constexpr int kAttrPlaneEnable = 0x12;
  static constexpr int kAttrColourSelect = 0x14;
  static constexpr int kAttrRegisterCount = 21;
  static constexpr uint8_t kAttrPaletteSource = 0x20;  // bit 5 of the index

  // Input status 1 bits.
  static constexpr uint8_t kStatusNotDisplaying = 0x01;
  static constexpr uint8_t kStatusRetrace = 0x08;

  // Timing: every 70 Hz mode has the same 449-line frame of 100 character
  // clocks a line (31.47 kHz); the CRTC decides where in it the display
  // ends and the sync pulse lies. Frame 0 starts at machine time 0.
  static constexpr int kLinesPerFrame = 449;
  static constexpr int kClocksPerLine = 100;
  static constexpr int64_t kFrameRate_mhz = 70086;  // 70.086 Hz
  static constexpr int kBlinkFrames = 16;           // attribute blink: half a cycle
  static constexpr int kCursorBlinkFrames = 8;      // cursor blink: half a cycle

  struct Beam {
    int64_t frame;
    int line;   // 0 .. kLinesPerFrame - 1
    int clock;  // 0 .. kClocksPerLine - 1
  };
  static Beam beam_at(Nanos t);
  // The first nanosecond at or after which the beam is on this line.
  static Nanos line_start(int64_t frame, int line);

  Vga(IoBus& io, Memory& memory, Clock& clock);
  Vga(const Vga&) = delete;
  Vga& operator=(const Vga&) = delete;

  // ---- what front ends see ----
  void render(VgaFrame& out) const;
  // Changes whenever render() would give a different picture.
  uint64_t picture_generation() const;
  bool text_mode() const;
  int text_rows() const;
  int text_columns() const;
  // The cursor as the CRTC programs it (regardless of its blink phase).
  bool cursor_visible() const;
  int cursor_row() const;
  int cursor_column() const;
  // False after a user font load, true after a mode set or ROM font load.
  bool rom_font_loaded() const { return rom_font_loaded_; }
  // Character generator block 0: 256 glyphs of font_height() bytes each,
  // packed one after the other.
  const uint8_t* font_glyphs() const { return packed_font_.data(); }
  int font_height() const;
  const uint8_t* dac() const { return dac_.data(); }
  // Where the text cells start: the display start in the text window.
  uint32_t text_base() const;

  // ---- the BIOS side ----
  // The character generator RAM (plane 2 on the card, 8 blocks of 256
  // glyphs of 32 bytes). A BIOS reaches it by mapping plane 2 at A0000h;
  // here it has this door instead, since video memory is plain memory.
  void load_font(int block, int first, int count, int bytes_per_glyph, const uint8_t* glyphs, bool rom);
  uint8_t font_byte(int block, int code, int row) const {
    return font_ram_[size_t(block & 7) * kBlockBytes + size_t(code & 0xFF) * 32 + (row & 31)];
  }

  // Register file read-back (tests, the BIOS's state queries).
  uint8_t crtc(int index) const { return crtc_[index]; }
  uint8_t sequencer(int index) const { return seq_[index]; }
  uint8_t graphics(int index) const { return gc_[index]; }
  uint8_t attribute(int index) const { return attr_[index]; }
  uint8_t misc_output() const { return misc_; }

  // Lines the CRTC displays (after double scan): 400, 350, ...
  int displayed_lines() const;

 private:
  static constexpr size_t kBlockBytes = 256 * 32;

  uint8_t read_port(uint16_t port);
  void write_port(uint16_t port, uint8_t value);
  uint8_t input_status_1();
  void set_register(uint8_t& reg, uint8_t value);
  void set_dac_entry(int index, const uint8_t rgb[3]);
  void repack_font();

  int cell_height() const { return (crtc_[kCrtcMaxScanLine] & 0x1F) + 1; }
  bool double_scan() const { return crtc_[kCrtcMaxScanLine] & kCrtcDoubleScan; }
  int cell_width() const { return (seq_[kSeqClockingMode] & kSeq8DotCells) ? 8 : 9; }
  uint16_t start_address() const { return uint16_t(crtc_[kCrtcStartHigh] << 8 | crtc_[kCrtcStartLow]); }
  uint16_t cursor_address() const { return uint16_t(crtc_[kCrtcCursorHigh] << 8 | crtc_[kCrtcCursorLow]); }
  int retrace_start_line() const;
  int retrace_end_line() const;
  int row_pitch_cells() const { return crtc_[kCrtcOffset] * 2; }
  uint32_t memory_window_base() const;
  uint32_t memory_window_size() const;
  uint32_t colour(int attribute_index) const;  // 4-bit attribute colour to RGB
  uint32_t dac_rgb(int index) const;
  bool cursor_in_view() const;
  bool blink_on() const;
  bool cursor_blink_on() const;
  bool any_blinking_cell() const;
  void render_text(VgaFrame& out) const;
  void render_256(VgaFrame& out) const;

  Memory& memory_;
  Clock& clock_;
  IoBus::Handle ports_;

  uint8_t misc_ = 0;
  std::array<uint8_t, 8> seq_{};
  uint8_t seq_index_ = 0;
  std::array<uint8_t, 32> crtc_{};
  uint8_t crtc_index_ = 0;
  std::array<uint8_t, 16> gc_{};
  uint8_t gc_index_ = 0;
  std::array<uint8_t, 32> attr_{};
  uint8_t attr_index_ = 0;  // with the palette source bit
  bool attr_expect_data_ = false;

  std::array<uint8_t, 768> dac_{};
  uint8_t pel_mask_ = 0xFF;
  uint8_t dac_write_index_ = 0;
  uint8_t dac_read_index_ = 0;
  uint8_t dac_latch_[3] = {};
  int dac_write_component_ = 0;
  int dac_read_component_ = 0;
  bool dac_reading_ = false;

  std::vector<uint8_t> font_ram_;
  std::vector<uint8_t> packed_font_;
  bool rom_font_loaded_ = true;

  // picture_generation() looks for blinking cells only when video memory
  // or the registers changed since it last looked.
  mutable uint64_t blink_scan_changes_ = ~0ull;
  mutable bool blink_scan_result_ = false;
};

}  // namespace machine
