// The video BIOS (int 10h): mode sets, cursor, text output, scrolling,
// palette and font services, programming the VGA through its ports as a
// video ROM does, and keeping the BIOS data area's video fields in step.
#pragma once

#include <cstdint>

#include "machine/cpu.h"

namespace machine {

class Machine;
class Memory;
class IoBus;
class Vga;
struct VgaRegisterSet;

// Video fields of the BIOS data area (segment 0040h).
namespace bda {
constexpr uint16_t kVideoMode = 0x49;        // byte: current mode
constexpr uint16_t kColumns = 0x4A;          // word: text columns
constexpr uint16_t kPageSize = 0x4C;         // word: bytes of one display page
constexpr uint16_t kPageStart = 0x4E;        // word: offset of the active page in video memory
constexpr uint16_t kCursorPositions = 0x50;  // 8 words, one a page: row << 8 | column
constexpr uint16_t kCursorType = 0x60;       // word: start line << 8 | end line
constexpr uint16_t kActivePage = 0x62;       // byte
constexpr uint16_t kCrtcPort = 0x63;         // word: 3D4h
constexpr uint16_t kModeControl = 0x65;      // byte: the CGA mode register value (bit 5 blink)
constexpr uint16_t kPaletteValue = 0x66;     // byte
constexpr uint16_t kRowsMinusOne = 0x84;     // byte
constexpr uint16_t kCharHeight = 0x85;       // word: scan lines a character
constexpr uint16_t kVideoControl = 0x87;     // byte: bit 7 memory kept at the last mode set
constexpr uint16_t kVideoSwitches = 0x88;    // byte
constexpr uint16_t kVgaFlags = 0x89;         // byte: bit 4 400 lines, bit 7 200 lines (neither: 350)
}  // namespace bda

class BiosVideo {
 public:
  static constexpr FarAddress kVideoEntry{0xF000, 0x1000};
  // The character sets are also kept in the video ROM's segment, where
  // 1130h and the int 1Fh / 43h vectors point.
  static constexpr uint16_t kFontSegment = 0xC000;
  static constexpr uint16_t kFont8x16Offset = 0x1000;
  static constexpr uint16_t kFont8x14Offset = 0x2000;
  static constexpr uint16_t kFont8x8Offset = 0x3000;  // codes 80h-FFh at +400h (int 1Fh)

  explicit BiosVideo(Machine& machine);
  // The parts it needs, for a test bench without the whole machine.
  BiosVideo(Memory& memory, IoBus& io, Cpu& cpu, Vga& vga);
  BiosVideo(const BiosVideo&) = delete;
  BiosVideo& operator=(const BiosVideo&) = delete;

  // int 10h: function in AH.
  void service(Regs& r);

 private:
  void power_on();

  void set_mode(uint8_t al);
  void set_cursor_type(uint16_t cx);
  void set_cursor_position(int page, int row, int column);
  void select_page(int page);
  void scroll(Regs& r, bool up);
  void write_cells(Regs& r, bool with_attribute);
  void teletype(uint8_t ch, uint8_t colour);
  void palette_service(Regs& r);
  void font_service(Regs& r);
  void alternate_select(Regs& r);

  // Screen cells of the active page, in text memory or drawn as 8x8 glyphs
  // in mode 13h.
  void put_cell(int page, int row, int column, uint8_t ch, uint8_t attribute, bool set_attribute);
  uint16_t get_cell(int page, int row, int column) const;
  void copy_cell(int page, int to_row, int to_column, int from_row, int from_column);
  void clear_cell(int page, int row, int column, uint8_t attribute);

  void load_font(int block, int first, int count, int height, const uint8_t* glyphs, bool rom, bool recompute);
  void program_registers(const VgaRegisterSet& set);
  void write_attribute(int index, uint8_t value);
  void write_crtc(int index, uint8_t value);
  void write_dac(int first, int count, const uint8_t* rgb);
  int selected_scan_lines() const;
  bool text_mode() const;
  int columns() const;
  int rows() const;
  int page_cells() const;

  uint8_t bda8(uint16_t offset) const;
  uint16_t bda16(uint16_t offset) const;
  void set_bda8(uint16_t offset, uint8_t value);
  void set_bda16(uint16_t offset, uint16_t value);

  Memory& memory_;
  IoBus& io_;
  Cpu& cpu_;
  Vga& vga_;
};

}  // namespace machine
