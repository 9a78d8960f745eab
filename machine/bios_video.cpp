// int 10h of the virtual PC's video ROM.
#include "machine/bios_video.h"

#include <algorithm>
#include <vector>

#include "machine/io_bus.h"
#include "machine/machine.h"
#include "machine/memory.h"
#include "machine/memory_map.h"
#include "machine/vga.h"

namespace machine {

namespace {

// The text window is 32 KiB (8000h bytes), which holds eight pages of 1000h bytes, the page size
// set_mode stores for text.
constexpr uint32_t kTextWindowStart = 0xB8000;
constexpr uint32_t kTextWindowEnd = 0xC0000;
constexpr uint32_t kGraphicsStart = 0xA0000;
constexpr int kGraphicsWidth = 320;
// Must stay a power of two: page numbers are wrapped with "& (kPages - 1)", so page 9 becomes page
// 1.
constexpr int kPages = 8;

// Two bits hold three choices: this one for 400 lines, the next for 200, and neither for 350.
constexpr uint8_t kFlags400Lines = 0x10;
constexpr uint8_t kFlags200Lines = 0x80;
constexpr uint8_t kControlKeepMemory = 0x80;

// A VGA with 256 KiB and the colour monitor: BDA 87h-89h after start-up.
constexpr uint8_t kVideoControlDefault = 0x60;
constexpr uint8_t kSwitchesDefault = 0x09;
constexpr uint8_t kVgaFlagsDefault = 0x11;  // 400 lines, VGA active
constexpr uint8_t kDisplayCombinationVgaColour = 0x08;

// Cursor lines for a cell height: the two lines above the bottom one, as
// mode 03h's 0Dh-0Eh in 16-line cells.
uint16_t default_cursor_type(int height) {
  // An 8-line cell has no line to spare, so the cursor takes the bottom two: 0607h. Taller cells
  // leave the bottom line free: 14 lines give 0B0Ch, 16 give 0D0Eh.
  if (height <= 8) return uint16_t((height - 2) << 8 | (height - 1));
  return uint16_t((height - 3) << 8 | (height - 2));
}

const uint8_t* rom_font(int height) {
  switch (height) {
    case 8:
      return kRomFont8x8;
    case 14:
      return kRomFont8x14;
    default:
      return kRomFont8x16;
  }
}

// Mode 03h's register file for the scan-line count chosen with 12h/30h.
VgaRegisterSet text_registers(int scan_lines) {
  // Works on a copy of the 400-line table and patches just the registers that differ, so 400 lines
  // need no branch of their own.
  VgaRegisterSet set = kVgaMode03;
  if (scan_lines == 350) {
    set.misc = 0xA7;  // 28 MHz clock, sync polarity for 350 lines
    // The low five bits hold the cell height minus one: 0Dh for 14 lines.
    set.crtc[0x09] = 0x4D;
    set.crtc[0x0A] = 0x0B;
    set.crtc[0x0B] = 0x0C;
    set.crtc[0x10] = 0x83;
    set.crtc[0x11] = 0x85;
    // Low byte of the last displayed line, 349 = 15Dh. Its bit 8 lives in the overflow register
    // and is also set for 399 = 18Fh, so that register needs no patch.
    set.crtc[0x12] = 0x5D;
    set.crtc[0x15] = 0x63;
    set.crtc[0x16] = 0xBA;
  } else if (scan_lines == 200) {
    // 8x8 cells shown twice each, 8 dots wide, on the 25 MHz clock.
    set.misc = 0x63;
    set.sequencer[1] = 0x01;
    // Bit 7 doubles each scan line and the low bits give 8-line cells: 25 rows x 8 x 2 is still
    // 400 lines on the monitor, so the vertical timing can stay.
    set.crtc[0x09] = 0xC7;
    set.crtc[0x0A] = 0x06;
    set.crtc[0x0B] = 0x07;
    // No pixel shift: with 8-dot cells the neutral panning value is 0, while 9-dot cells use 8.
    set.attribute[0x13] = 0x00;
  }
  return set;
}

// Each pairing gives 25 rows: 350 / 14, 200 / 8 and 400 / 16.
int text_font_height(int scan_lines) { return scan_lines == 350 ? 14 : scan_lines == 200 ? 8 : 16; }

}  // namespace

BiosVideo::BiosVideo(Machine& machine) : BiosVideo(machine.memory(), machine.io(), machine.cpu(), machine.vga()) {}

BiosVideo::BiosVideo(Memory& memory, IoBus& io, Cpu& cpu, Vga& vga) : memory_(memory), io_(io), cpu_(cpu), vga_(vga) {
  power_on();
}

// Puts the fonts, the entry point, the vectors and the BDA defaults in place before the first mode
// set. The order matters at the end: set_mode reads the scan-line flags and the video control
// byte, so both must be stored by then.
void BiosVideo::power_on() {
  memory_.write_block(Memory::linear(kFontSegment, kFont8x16Offset), kRomFont8x16, sizeof kRomFont8x16);
  memory_.write_block(Memory::linear(kFontSegment, kFont8x14Offset), kRomFont8x14, sizeof kRomFont8x14);
  memory_.write_block(Memory::linear(kFontSegment, kFont8x8Offset), kRomFont8x8, sizeof kRomFont8x8);
  // The handler captures this, so the object must stay at its address for as long as the CPU can
  // call the entry.
  cpu_.place(kVideoEntry, [this](Regs& r) { service(r); });
  cpu_.set_vector(0x10, kVideoEntry);
  cpu_.set_vector(0x43, FarAddress{kFontSegment, kFont8x8Offset});
  // Vector 1Fh points at the upper half of the 8x8 font: 128 glyphs of 8 bytes are skipped, so the
  // table starts with character 80h.
  cpu_.set_vector(0x1F, FarAddress{kFontSegment, uint16_t(kFont8x8Offset + 128 * 8)});
  set_bda8(bda::kVideoControl, kVideoControlDefault);
  set_bda8(bda::kVideoSwitches, kSwitchesDefault);
  set_bda8(bda::kVgaFlags, kVgaFlagsDefault);
  set_mode(0x03);
}

// The driver's mode, page and cursor state lives in the BIOS data area in guest memory, not in
// members. Programs can read and change it there, and the next call works with what it finds.
uint8_t BiosVideo::bda8(uint16_t offset) const { return memory_.read8(Memory::linear(map::kBiosDataSegment, offset)); }
uint16_t BiosVideo::bda16(uint16_t offset) const {
  return memory_.read16(Memory::linear(map::kBiosDataSegment, offset));
}
void BiosVideo::set_bda8(uint16_t offset, uint8_t value) {
  memory_.write8(Memory::linear(map::kBiosDataSegment, offset), value);
}
void BiosVideo::set_bda16(uint16_t offset, uint16_t value) {
  memory_.write16(Memory::linear(map::kBiosDataSegment, offset), value);
}

bool BiosVideo::text_mode() const { return bda8(bda::kVideoMode) != 0x13; }
// Never below 1, because write_cells divides by it and a program may have put zero in the BDA.
int BiosVideo::columns() const { return std::max<int>(1, bda16(bda::kColumns)); }
int BiosVideo::rows() const { return bda8(bda::kRowsMinusOne) + 1; }
int BiosVideo::page_cells() const { return columns() * rows(); }

int BiosVideo::selected_scan_lines() const {
  // The 200-line bit is tested first, so it wins if both bits are set.
  uint8_t flags = bda8(bda::kVgaFlags);
  if (flags & kFlags200Lines) return 200;
  if (flags & kFlags400Lines) return 400;
  return 350;
}

// ---- programming the chip ----

void BiosVideo::write_attribute(int index, uint8_t value) {
  // Port 3C0h takes index and value in turn; reading 3DAh makes the next write an index. An index
  // sent without the palette-source bit cuts the palette off from the display, which is why the
  // last write sets that bit again.
  io_.in8(0x3DA);  // flip-flop to index
  io_.out8(0x3C0, uint8_t(index));
  io_.out8(0x3C0, value);
  io_.out8(0x3C0, Vga::kAttrPaletteSource);
}

void BiosVideo::write_crtc(int index, uint8_t value) {
  io_.out8(0x3D4, uint8_t(index));
  io_.out8(0x3D5, value);
}

void BiosVideo::write_dac(int first, int count, const uint8_t* rgb) {
  // The chip steps to the next colour after three data writes, so the start index is sent once for
  // the whole run.
  io_.out8(0x3C8, uint8_t(first));
  for (int i = 0; i < count * 3; ++i) io_.out8(0x3C9, rgb[i]);
}

void BiosVideo::program_registers(const VgaRegisterSet& set) {
  io_.out8(0x3C2, set.misc);
  for (int i = 0; i < 5; ++i) {
    io_.out8(0x3C4, uint8_t(i));
    io_.out8(0x3C5, set.sequencer[i]);
  }
  // Lift the write protection of CRTC 0-7 before the table goes in.
  write_crtc(Vga::kCrtcRetraceEnd, set.crtc[Vga::kCrtcRetraceEnd] & ~Vga::kCrtcProtect);
  // Register 11h comes late in this loop, so a protect bit in the table takes effect after
  // registers 0-7 have been loaded.
  for (int i = 0; i < Vga::kCrtcRegisterCount; ++i) write_crtc(i, set.crtc[i]);
  for (int i = 0; i < 9; ++i) {
    io_.out8(0x3CE, uint8_t(i));
    io_.out8(0x3CF, set.graphics[i]);
  }
  // One reset is enough for the loop: each index and value pair leaves the flip-flop back at
  // index.
  io_.in8(0x3DA);
  for (int i = 0; i < Vga::kAttrRegisterCount; ++i) {
    io_.out8(0x3C0, uint8_t(i));
    io_.out8(0x3C0, set.attribute[i]);
  }
  // Turns the display back on; the indexes sent in the loop had the palette-source bit clear.
  io_.out8(0x3C0, Vga::kAttrPaletteSource);
}

// ---- 00h ----

void BiosVideo::set_mode(uint8_t al) {
  // Bit 7 of AL asks for video memory to be kept: 83h sets mode 03h without clearing the screen.
  const bool keep_memory = al & 0x80;
  const int mode = al & 0x7F;
  const bool text = mode == 0x02 || mode == 0x03;
  if (!text && mode != 0x13) return;  // modes this adapter's ROM does not offer: no change

  uint8_t dac[768];
  int cols, rows_count, height;
  if (text) {
    // A scan-line count chosen earlier with 12h/30h takes effect here and selects both the timing
    // and the font.
    int lines = selected_scan_lines();
    height = text_font_height(lines);
    program_registers(text_registers(lines));
    vga_text_palette(dac);
    cols = 80;
    rows_count = 25;
  } else {
    height = 8;
    program_registers(kVgaMode13);
    vga_256_colour_palette(dac);
    cols = 40;
    rows_count = 25;
  }
  // Lets all eight bits of a pixel through to the DAC, in case a program had narrowed the mask.
  io_.out8(0x3C6, 0xFF);
  write_dac(0, 256, dac);
  vga_.load_font(0, 0, 256, text ? height : 16, rom_font(text ? height : 16), true);

  if (!keep_memory) {
    if (text) {
      // Fills all eight pages, not just the visible one, with spaces in attribute 07h.
      memory_.fill16(kTextWindowStart, 0x0720, (kTextWindowEnd - kTextWindowStart) / 2);
    } else {
      memory_.fill16(kGraphicsStart, 0x0000, 0x10000 / 2);
    }
  }

  set_bda8(bda::kVideoMode, uint8_t(mode));
  set_bda16(bda::kColumns, uint16_t(cols));
  // In bytes. A text page needs 80 x 25 x 2 = 4000 (0FA0h) and is rounded up to 1000h; the
  // graphics page is 320 x 200 = FA00h.
  set_bda16(bda::kPageSize, text ? 0x1000 : 0xFA00);
  set_bda16(bda::kPageStart, 0);
  for (int p = 0; p < kPages; ++p) set_bda16(uint16_t(bda::kCursorPositions + 2 * p), 0);
  set_bda8(bda::kActivePage, 0);
  set_bda16(bda::kCrtcPort, 0x3D4);
  set_bda8(bda::kModeControl, text ? 0x29 : 0x09);
  set_bda8(bda::kPaletteValue, text ? 0x30 : 0x3F);
  set_bda8(bda::kRowsMinusOne, uint8_t(rows_count - 1));
  set_bda16(bda::kCharHeight, uint16_t(height));
  uint8_t control = bda8(bda::kVideoControl);
  // Remembers whether memory was kept; function 0Fh returns this bit along with the mode number.
  set_bda8(bda::kVideoControl, uint8_t(keep_memory ? control | kControlKeepMemory : control & ~kControlKeepMemory));
  if (text) set_cursor_type(default_cursor_type(height));
  // Must come after the BDA writes: it uses the active page, page start and column count to work
  // out the chip's cursor address.
  set_cursor_position(0, 0, 0);
}

// ---- cursor ----

void BiosVideo::set_cursor_type(uint16_t cx) {
  // The BDA keeps CX whole, so function 03h returns what the caller set. The chip gets the bits of
  // the line numbers plus bit 5 of the start, which turns the cursor off, as with CX = 2000h.
  set_bda16(bda::kCursorType, cx);
  write_crtc(Vga::kCrtcCursorStart, uint8_t((cx >> 8) & 0x3F));
  write_crtc(Vga::kCrtcCursorEnd, uint8_t(cx & 0x1F));
}

void BiosVideo::set_cursor_position(int page, int row, int column) {
  page &= kPages - 1;
  // Each page has its own word, row in the high byte and column in the low. For a page that is not
  // showing, this is all that happens; select_page sends it to the chip later.
  set_bda16(uint16_t(bda::kCursorPositions + 2 * page), uint16_t(row << 8 | column));
  if (page != bda8(bda::kActivePage)) return;
  // The chip counts cells while the page start is in bytes, hence the halving. With 80 columns and
  // page 1 at 1000h, row 2 column 5 gives 800h + 165 = 8A5h.
  uint16_t at = uint16_t(bda16(bda::kPageStart) / 2 + row * columns() + column);
  write_crtc(Vga::kCrtcCursorHigh, uint8_t(at >> 8));
  write_crtc(Vga::kCrtcCursorLow, uint8_t(at));
}

void BiosVideo::select_page(int page) {
  if (!text_mode()) return;
  page &= kPages - 1;
  uint16_t start = uint16_t(page * bda16(bda::kPageSize));
  // Page number and start are stored before set_cursor_position runs; with the old number still
  // there it would return without moving the chip's cursor.
  set_bda8(bda::kActivePage, uint8_t(page));
  set_bda16(bda::kPageStart, start);
  write_crtc(Vga::kCrtcStartHigh, uint8_t((start / 2) >> 8));
  write_crtc(Vga::kCrtcStartLow, uint8_t(start / 2));
  uint16_t pos = bda16(uint16_t(bda::kCursorPositions + 2 * page));
  set_cursor_position(page, pos >> 8, pos & 0xFF);
}

// ---- cells ----

// Text cells outside the text window are dropped, as a write to ROM would
// be: a cursor parked below the screen must not reach past video memory.
void BiosVideo::put_cell(int page, int row, int column, uint8_t ch, uint8_t attribute, bool set_attribute) {
  if (text_mode()) {
    uint32_t at = kTextWindowStart + uint32_t(page) * bda16(bda::kPageSize) + uint32_t(row * columns() + column) * 2;
    // Both bytes of the cell must fit; the last cell that passes starts at BFFFEh.
    if (at + 1 >= kTextWindowEnd) return;
    memory_.write8(at, ch);
    if (set_attribute) memory_.write8(at + 1, attribute);
    return;
  }
  // Mode 13h holds 40 x 25 cells of 8x8 pixels. The page and set_attribute are not used there, and
  // attribute is the pixel colour.
  if (row >= 25 || column >= 40) return;
  // 8x8 glyphs in the pixel colour; bit 7 of the colour XORs them in.
  bool xor_in = attribute & 0x80;
  // Colour 85h XORs glyph pixels with 05h and leaves the rest alone, so drawing the same glyph
  // twice restores the picture. Without bit 7 the clear pixels are written as 0, which blacks out
  // the background.
  uint8_t colour = attribute & (xor_in ? 0x7F : 0xFF);
  for (int y = 0; y < 8; ++y) {
    uint8_t bits = kRomFont8x8[ch * 8 + y];
    uint32_t line = kGraphicsStart + uint32_t((row * 8 + y) * kGraphicsWidth + column * 8);
    for (int x = 0; x < 8; ++x) {
      bool on = bits & (0x80 >> x);
      if (xor_in)
        memory_.write8(line + x, uint8_t(memory_.read8(line + x) ^ (on ? colour : 0)));
      else
        memory_.write8(line + x, on ? colour : 0);
    }
  }
}

// Returns the character in the low byte and the attribute in the high byte. Graphics modes and
// cells outside the window give 0.
uint16_t BiosVideo::get_cell(int page, int row, int column) const {
  if (!text_mode()) return 0;
  uint32_t at = kTextWindowStart + uint32_t(page) * bda16(bda::kPageSize) + uint32_t(row * columns() + column) * 2;
  if (at + 1 >= kTextWindowEnd) return 0;
  return memory_.read16(at);
}

void BiosVideo::copy_cell(int page, int to_row, int to_column, int from_row, int from_column) {
  if (text_mode()) {
    uint16_t cell = get_cell(page, from_row, from_column);
    put_cell(page, to_row, to_column, uint8_t(cell), uint8_t(cell >> 8), true);
    return;
  }
  // Does no range check of its own; scroll has already cut the window to the screen.
  for (int y = 0; y < 8; ++y) {
    uint32_t to = kGraphicsStart + uint32_t((to_row * 8 + y) * kGraphicsWidth + to_column * 8);
    uint32_t from = kGraphicsStart + uint32_t((from_row * 8 + y) * kGraphicsWidth + from_column * 8);
    for (int x = 0; x < 8; ++x) memory_.write8(to + x, memory_.read8(from + x));
  }
}

void BiosVideo::clear_cell(int page, int row, int column, uint8_t attribute) {
  if (text_mode()) {
    put_cell(page, row, column, ' ', attribute, true);
    return;
  }
  // Here the attribute is a plain fill colour for all 64 pixels; bit 7 has no XOR meaning as it
  // has in put_cell.
  for (int y = 0; y < 8; ++y) {
    uint32_t line = kGraphicsStart + uint32_t((row * 8 + y) * kGraphicsWidth + column * 8);
    for (int x = 0; x < 8; ++x) memory_.write8(line + x, attribute);
  }
}

// ---- 06h / 07h ----

void BiosVideo::scroll(Regs& r, bool up) {
  int top = r.h.ch, left = r.h.cl;
  // A window reaching past the screen is cut at its edge.
  int bottom = std::min<int>(r.h.dh, rows() - 1);
  int right = std::min<int>(r.h.dl, columns() - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  int lines = r.h.al;
  // Zero lines, or more than the window holds, blanks the whole window.
  if (lines == 0 || lines > height) lines = height;
  int page = bda8(bda::kActivePage);
  // Rows are handled so that each source is read before it is overwritten: top down when scrolling
  // up, bottom up when scrolling down. Up by 1 in rows 0-24 copies rows 1-24 to 0-23, then clears
  // row 24.
  for (int i = 0; i < height; ++i) {
    int row = up ? top + i : bottom - i;
    int from = up ? row + lines : row - lines;
    for (int c = left; c <= right; ++c) {
      if (i < height - lines)
        copy_cell(page, row, c, from, c);
      else
        clear_cell(page, row, c, r.h.bh);
    }
  }
}

// ---- 09h / 0Ah ----

void BiosVideo::write_cells(Regs& r, bool with_attribute) {
  int page = text_mode() ? (r.h.bh & (kPages - 1)) : 0;
  uint16_t pos = bda16(uint16_t(bda::kCursorPositions + 2 * page));
  int cols = columns();
  // Linear cell number within the page. With 80 x 25 and the cursor at row 24, column 78 this is
  // 1998, so CX = 5 writes just 2 cells. A cursor below the page makes the remainder negative,
  // which is raised to 0. The cursor itself does not move.
  int cell = (pos >> 8) * cols + (pos & 0xFF);
  // The cells run on across rows; past the page there is nothing to write.
  int count = std::min<int>(r.x.cx, std::max(0, page_cells() - cell));
  for (int i = 0; i < count; ++i, ++cell)
    put_cell(page, cell / cols, cell % cols, r.h.al, r.h.bl, with_attribute || !text_mode());
}

// ---- 0Eh ----

void BiosVideo::teletype(uint8_t ch, uint8_t colour) {
  int page = bda8(bda::kActivePage);
  uint16_t pos = bda16(uint16_t(bda::kCursorPositions + 2 * page));
  int row = pos >> 8, column = pos & 0xFF;
  switch (ch) {
    case 0x07:  // bell: no speaker on this machine, nothing to draw
      return;
    case 0x08:
      // Backspace moves the cursor without erasing, and stops at the left edge.
      if (column > 0) --column;
      break;
    case 0x0A:
      ++row;
      break;
    case 0x0D:
      column = 0;
      break;
    default:
      // In text modes the cell keeps its attribute and the colour is ignored; it counts in
      // graphics only.
      put_cell(page, row, column, ch, colour, !text_mode());
      if (++column >= columns()) {
        column = 0;
        ++row;
      }
      break;
  }
  // Reached by a line feed or by wrapping on the last row: the cursor goes back to that row and
  // the page moves up one line instead.
  if (row >= rows()) {
    row = rows() - 1;
    // The new bottom line takes the attribute of the cell under the cursor.
    uint8_t attribute = text_mode() ? uint8_t(get_cell(page, row, column) >> 8) : 0;
    // A made-up 06h request for the full screen, so the scrolling code is shared with the
    // interrupt call.
    Regs s{};
    s.h.al = 1;
    s.h.bh = attribute;
    s.h.ch = 0;
    s.h.cl = 0;
    s.h.dh = uint8_t(rows() - 1);
    s.h.dl = uint8_t(columns() - 1);
    scroll(s, true);
  }
  set_cursor_position(page, row, column);
}

// ---- 10h ----

void BiosVideo::palette_service(Regs& r) {
  // Reads the caller's table at ES:DX. The offset wraps within the segment: with DX = FFFFh, byte
  // 1 comes from offset 0.
  auto table_byte = [&](int i) { return memory_.read8(Memory::linear(r.x.es, uint16_t(r.x.dx + i))); };
  switch (r.h.al) {
    case 0x00:
      if (r.h.bl < 16) write_attribute(r.h.bl, r.h.bh);
      break;
    case 0x01:
      write_attribute(Vga::kAttrOverscan, r.h.bh);
      break;
    case 0x02:
      // The table has 17 bytes: sixteen palette registers, then the overscan colour. Function 09h
      // writes the same layout back.
      for (int i = 0; i < 16; ++i) write_attribute(i, table_byte(i));
      write_attribute(Vga::kAttrOverscan, table_byte(16));
      break;
    case 0x03: {
      // Starts from the chip's current value so that only the blink bit changes; bit 5 of the
      // BDA's mode control byte is kept in step below.
      uint8_t mode = vga_.attribute(Vga::kAttrModeControl);
      mode = uint8_t(r.h.bl ? mode | Vga::kAttrBlink : mode & ~Vga::kAttrBlink);
      write_attribute(Vga::kAttrModeControl, mode);
      uint8_t control = bda8(bda::kModeControl);
      set_bda8(bda::kModeControl, uint8_t(r.h.bl ? control | 0x20 : control & ~0x20));
      break;
    }
    case 0x07:
      if (r.h.bl < Vga::kAttrRegisterCount) r.h.bh = vga_.attribute(r.h.bl);
      break;
    case 0x08:
      r.h.bh = vga_.attribute(Vga::kAttrOverscan);
      break;
    case 0x09:
      for (int i = 0; i < 16; ++i) memory_.write8(Memory::linear(r.x.es, uint16_t(r.x.dx + i)), vga_.attribute(i));
      memory_.write8(Memory::linear(r.x.es, uint16_t(r.x.dx + 16)), vga_.attribute(Vga::kAttrOverscan));
      break;
    case 0x10: {
      // The DAC expects red, green, blue, which the caller passes in DH, CH and CL.
      uint8_t rgb[3] = {r.h.dh, r.h.ch, r.h.cl};
      write_dac(r.x.bx & 0xFF, 1, rgb);
      break;
    }
    case 0x12: {
      // The DAC index wraps at 256, as the chip's does.
      io_.out8(0x3C8, uint8_t(r.x.bx));
      // Counted in 32 bits because CX x 3 can exceed 16 bits; the table offset still wraps at 64
      // KiB.
      for (uint32_t i = 0; i < uint32_t(r.x.cx) * 3; ++i) io_.out8(0x3C9, table_byte(int(i)));
      break;
    }
    case 0x15:
      // Port 3C7h sets the index for reading, where 3C8h sets it for writing. The three reads must
      // stay in this order, as each one advances to the next colour component.
      io_.out8(0x3C7, uint8_t(r.x.bx));
      r.h.dh = io_.in8(0x3C9);
      r.h.ch = io_.in8(0x3C9);
      r.h.cl = io_.in8(0x3C9);
      break;
    case 0x17:
      io_.out8(0x3C7, uint8_t(r.x.bx));
      for (uint32_t i = 0; i < uint32_t(r.x.cx) * 3; ++i)
        memory_.write8(Memory::linear(r.x.es, uint16_t(r.x.dx + i)), io_.in8(0x3C9));
      break;
    default:
      break;
  }
}

// ---- 11h ----

void BiosVideo::load_font(int block, int first, int count, int height, const uint8_t* glyphs, bool rom,
                          bool recompute) {
  // The glyphs are loaded in either case; the steps below refit the screen to the new cell height,
  // for text modes when the caller asked for it.
  vga_.load_font(block, first, count, height, glyphs, rom);
  if (!recompute || !text_mode()) return;
  // A scan-line count chosen with 12h/30h is taken up here. 200 lines are a
  // mode-set matter (double scan); a font load counts them as 400.
  int lines = selected_scan_lines() == 350 ? 350 : 400;
  if (vga_.displayed_lines() != lines || (vga_.crtc(Vga::kCrtcMaxScanLine) & Vga::kCrtcDoubleScan)) {
    VgaRegisterSet timing = text_registers(lines);
    // Takes just the two sync polarity bits from the table and keeps the clock and address
    // selection in the low six.
    io_.out8(0x3C2, uint8_t((vga_.misc_output() & 0x3F) | (timing.misc & 0xC0)));
    for (int i : {0x10, 0x11, 0x12, 0x15, 0x16}) write_crtc(i, timing.crtc[i]);
  }
  int rows_count = lines / height;
  int end = rows_count * height - 1;
  uint8_t overflow = vga_.crtc(Vga::kCrtcOverflow);
  // Bits 8 and 9 of the display end belong in bits 1 and 6 of the overflow register. For 399 =
  // 18Fh, bit 1 is set and bit 6 clear.
  overflow = uint8_t((overflow & ~0x42) | ((end >> 7) & 0x02) | ((end >> 3) & 0x40));
  // The mask keeps bits 5 and 6 and drops bit 7, which ends any double scan. Heights up to 32 fit
  // the low five bits as height - 1.
  write_crtc(Vga::kCrtcMaxScanLine, uint8_t((vga_.crtc(Vga::kCrtcMaxScanLine) & 0x60) | (height - 1)));
  write_crtc(Vga::kCrtcDisplayEnd, uint8_t(end));
  write_crtc(Vga::kCrtcOverflow, overflow);
  set_cursor_type(default_cursor_type(height));
  set_bda8(bda::kRowsMinusOne, uint8_t(rows_count - 1));
  set_bda16(bda::kCharHeight, uint16_t(height));
  int bytes = rows_count * columns() * 2;
  // Rounds up to a multiple of 256 bytes: 50 rows of 80 need 8000 (1F40h) and get 2000h, and 25
  // rows give 1000h as in set_mode.
  set_bda16(bda::kPageSize, uint16_t((bytes + 0xFF) & ~0xFF));
}

void BiosVideo::font_service(Regs& r) {
  // Bit 4 of AL separates the loads that also refit the screen (10h, 11h, 12h, 14h) from those
  // that just replace glyphs.
  const bool recompute = r.h.al & 0x10;
  const int block = r.h.bl & 7;
  switch (r.h.al) {
    case 0x00:
    case 0x10: {
      int height = r.h.bh;
      if (height == 0 || height > 32) break;  // no cell is that shape: leave the font alone
      // Cuts the range to the 256 characters of a block: DX = 200 with CX = 100 loads 56 glyphs,
      // and DX of 256 or more loads none.
      int first = std::min<int>(r.x.dx, 256);
      int count = std::min<int>(r.x.cx, 256 - first);
      // The caller's table, read through its far pointer (offset wraps).
      std::vector<uint8_t> glyphs(size_t(count) * height);
      for (size_t i = 0; i < glyphs.size(); ++i)
        glyphs[i] = memory_.read8(Memory::linear(r.x.es, uint16_t(r.x.bp + i)));
      load_font(block, first, count, height, glyphs.data(), false, recompute);
      break;
    }
    case 0x01:
    case 0x11:
      load_font(block, 0, 256, 14, kRomFont8x14, true, recompute);
      break;
    case 0x02:
    case 0x12:
      load_font(block, 0, 256, 8, kRomFont8x8, true, recompute);
      break;
    case 0x04:
    case 0x14:
      load_font(block, 0, 256, 16, kRomFont8x16, true, recompute);
      break;
    case 0x03:
      io_.out8(0x3C4, Vga::kSeqCharMapSelect);
      io_.out8(0x3C5, r.h.bl);
      break;
    case 0x30: {
      FarAddress at{0, 0};
      // Selectors 00h and 01h return the current vectors, so a table installed by a program is
      // reported; the others return fixed places in the ROM fonts.
      switch (r.h.bh) {
        case 0x00:
          at = cpu_.vector(0x1F);
          break;
        case 0x01:
          at = cpu_.vector(0x43);
          break;
        case 0x02:
        case 0x05:
          at = {kFontSegment, kFont8x14Offset};
          break;
        case 0x03:
          at = {kFontSegment, kFont8x8Offset};
          break;
        case 0x04:
          at = {kFontSegment, uint16_t(kFont8x8Offset + 128 * 8)};
          break;
        default:
          at = {kFontSegment, kFont8x16Offset};
          break;
      }
      r.x.es = at.segment;
      r.x.bp = at.offset;
      // These describe the font in use on the screen, whichever table BH asked for.
      r.x.cx = bda16(bda::kCharHeight);
      r.h.dl = bda8(bda::kRowsMinusOne);
      break;
    }
    default:
      break;
  }
}

// ---- 12h ----

void BiosVideo::alternate_select(Regs& r) {
  switch (r.h.bl) {
    case 0x10:  // configuration: colour, 256 KiB
      r.h.bh = 0x00;
      r.h.bl = 0x03;
      r.h.ch = 0x00;
      r.h.cl = kSwitchesDefault;
      break;
    case 0x30: {
      // AL stays as it was for an unknown count, so the caller does not see the 12h that reports
      // success.
      if (r.h.al > 2) break;
      // Indexed by AL: 0 for 200 lines, 1 for 350 (neither bit), 2 for 400. Only the flag changes
      // here; the screen follows at the next text mode set or refitting font load.
      static const uint8_t kFlags[3] = {kFlags200Lines, 0x00, kFlags400Lines};
      uint8_t flags = bda8(bda::kVgaFlags);
      set_bda8(bda::kVgaFlags, uint8_t((flags & ~(kFlags200Lines | kFlags400Lines)) | kFlags[r.h.al]));
      r.h.al = 0x12;
      break;
    }
    default:
      break;
  }
}

// ---- the entry ----

void BiosVideo::service(Regs& r) {
  // Functions not listed here leave the registers untouched.
  switch (r.h.ah) {
    case 0x00:
      set_mode(r.h.al);
      break;
    case 0x01:
      set_cursor_type(r.x.cx);
      break;
    case 0x02:
      set_cursor_position(r.h.bh, r.h.dh, r.h.dl);
      break;
    case 0x03: {
      uint16_t pos = bda16(uint16_t(bda::kCursorPositions + 2 * (r.h.bh & (kPages - 1))));
      r.h.dh = uint8_t(pos >> 8);
      r.h.dl = uint8_t(pos);
      r.x.cx = bda16(bda::kCursorType);
      break;
    }
    case 0x05:
      select_page(r.h.al);
      break;
    case 0x06:
    case 0x07:
      scroll(r, r.h.ah == 0x06);
      break;
    case 0x08: {
      int page = r.h.bh & (kPages - 1);
      uint16_t pos = bda16(uint16_t(bda::kCursorPositions + 2 * page));
      // AL gets the character and AH the attribute, matching the byte order of a cell in memory.
      r.x.ax = get_cell(page, pos >> 8, pos & 0xFF);
      break;
    }
    case 0x09:
    case 0x0A:
      write_cells(r, r.h.ah == 0x09);
      break;
    case 0x0E:
      teletype(r.h.al, r.h.bl);
      break;
    case 0x0F:
      // Bit 7 shows that the last mode set kept video memory, so mode 03h set with 83h reads back
      // as 83h.
      r.h.al = uint8_t(bda8(bda::kVideoMode) | (bda8(bda::kVideoControl) & kControlKeepMemory));
      r.h.ah = uint8_t(columns());
      r.h.bh = bda8(bda::kActivePage);
      break;
    case 0x10:
      palette_service(r);
      break;
    case 0x11:
      font_service(r);
      break;
    case 0x12:
      alternate_select(r);
      break;
    case 0x1A:
      if (r.h.al == 0x00) {
        r.h.bl = kDisplayCombinationVgaColour;
        r.h.bh = 0x00;
        r.h.al = 0x1A;
      } else if (r.h.al == 0x01) {
        r.h.al = 0x1A;
      }
      break;
    default:
      break;
  }
}

}  // namespace machine
