// int 10h on a bench of memory, ports, vectors and the VGA.
#include "machine/bios_video.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "machine/vga.h"

namespace machine {
namespace {

// Drives int 10h services through the CPU and checks what they leave in three places: text memory
// at B8000h, the BIOS data area at 400h and the VGA's own state. Members are built in declaration
// order, so the bus, memory and clock must stay above the parts that take references to them, with
// the BIOS last. Each test gets a fresh bench, already in mode 3 without a mode set of its own.
struct VideoBench : ::testing::Test {
  IoBus io;
  Memory memory;
  Clock clock;
  Cpu cpu{memory};
  Vga vga{io, memory, clock};
  BiosVideo bios{memory, io, cpu, vga};

  // Registers not passed are zero, segments included; the returned copy holds whatever the service
  // changed. A service that needs ES or BP needs its own Regs.
  Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r{};
    r.x.ax = ax;
    r.x.bx = bx;
    r.x.cx = cx;
    r.x.dx = dx;
    cpu.software_interrupt(0x10, r);
    return r;
  }
  // The uint8_t cast matters where char is signed: 80h would otherwise widen to FF80h and
  // overwrite the 0Eh in AH.
  void print(const std::string& text) {
    for (char c : text) call(uint16_t(0x0E00 | uint8_t(c)), 0x0007);
  }
  // Assumes 80 columns, with the character in the low byte and the attribute in the high one. Row
  // 24, column 79 is byte 3998, the last word of a 4000-byte page; nothing here checks the range.
  uint16_t cell(int row, int column) { return memory.read16(0xB8000 + uint32_t(row * 80 + column) * 2); }
  std::string row_text(int row, int from, int count) {
    std::string s;
    for (int c = from; c < from + count; ++c) s += char(cell(row, c) & 0xFF);
    return s;
  }
  uint8_t bda8(uint16_t offset) { return memory.read8(0x400 + offset); }
  // This is the position the BIOS reports; vga.cursor_row() and cursor_column() give the
  // adapter's, and the tests check both.
  std::pair<int, int> cursor() {
    Regs r = call(0x0300);
    return {r.h.dh, r.h.dl};
  }
};

TEST_F(VideoBench, PowerOnLeavesMode3ClearWithTheCursorAtHome) {
  EXPECT_EQ(cpu.vector(0x10), BiosVideo::kVideoEntry);
  for (int i = 0; i < 80 * 25; ++i) ASSERT_EQ(cell(i / 80, i % 80), 0x0720) << i;
  EXPECT_TRUE(vga.text_mode());
  EXPECT_EQ(vga.text_rows(), 25);
  EXPECT_EQ(vga.text_columns(), 80);
  EXPECT_TRUE(vga.cursor_visible());
  EXPECT_EQ(vga.cursor_row(), 0);
  EXPECT_EQ(vga.cursor_column(), 0);
  EXPECT_TRUE(vga.rom_font_loaded());
  EXPECT_EQ(std::memcmp(vga.font_glyphs(), kRomFont8x16, sizeof kRomFont8x16), 0);
  EXPECT_EQ(bda8(bda::kVideoMode), 0x03);
  EXPECT_EQ(memory.read16(0x400 + bda::kColumns), 80);
  EXPECT_EQ(bda8(bda::kRowsMinusOne), 24);
  EXPECT_EQ(memory.read16(0x400 + bda::kCharHeight), 16);
  EXPECT_EQ(memory.read16(0x400 + bda::kCursorType), 0x0D0E);
  Regs r = call(0x0F00);
  EXPECT_EQ(r.h.al, 0x03);
  EXPECT_EQ(r.h.ah, 80);
}

TEST_F(VideoBench, TeletypeMovesTheCursorAndScrollsAtTheBottom) {
  // Backspace only moves the cursor: C lands on B in column 1 and leaves the cursor at column 2.
  print("AB\bC");
  EXPECT_EQ(row_text(0, 0, 3), "AC ");
  EXPECT_EQ(cursor(), std::make_pair(0, 2));
  print("\a");
  EXPECT_EQ(row_text(0, 0, 3), "AC ");
  print("\r");
  EXPECT_EQ(cursor(), std::make_pair(0, 0));
  print("\b");
  EXPECT_EQ(cursor(), std::make_pair(0, 0)) << "backspace stops at the left edge";

  // 80 characters fill the row; the 81st starts the next one.
  print(std::string(80, 'x') + "y");
  EXPECT_EQ(cursor(), std::make_pair(1, 1));
  EXPECT_EQ(row_text(1, 0, 1), "y");

  call(0x0200, 0, 0, 0);
  memory.write8(0xB8000 + 24 * 160 + 1, 0x1F);  // the bottom line's colour carries into the new line
  // Only the 25th line feed, given on row 24, scrolls: L100 drops off, L101 reaches row 0 and L124
  // ends on row 23. Starting at 100 keeps every label four characters long.
  for (int i = 0; i < 25; ++i) {
    std::string line = "L";
    line += std::to_string(100 + i);
    print(line + "\r\n");
  }
  EXPECT_EQ(cursor(), std::make_pair(24, 0));
  EXPECT_EQ(row_text(0, 0, 4), "L101");
  EXPECT_EQ(row_text(23, 0, 4), "L124");
  EXPECT_EQ(row_text(24, 0, 4), "    ");
  EXPECT_EQ(cell(24, 0) >> 8, 0x1F);
  EXPECT_EQ(vga.cursor_row(), 24);
  EXPECT_EQ(vga.cursor_column(), 0);
}

TEST_F(VideoBench, CursorTypeHidesAndShowsTheCursor) {
  call(0x0200, 0, 0, 0x0510);
  EXPECT_EQ(vga.cursor_row(), 5);
  EXPECT_EQ(vga.cursor_column(), 16);
  // Bit 5 of CH turns the cursor off, and the type word must still read back as it was set.
  call(0x0100, 0, 0x2000);
  EXPECT_FALSE(vga.cursor_visible());
  EXPECT_EQ(call(0x0300).x.cx, 0x2000);
  call(0x0100, 0, 0x0D0E);
  EXPECT_TRUE(vga.cursor_visible());
}

TEST_F(VideoBench, FourHundredLinesWithTheEightLineFontGiveFiftyRows) {
  // Only picks 400 scan lines. The font load that follows divides them by the glyph height, 400 /
  // 8 = 50 rows.
  Regs r = call(0x1202, 0x0030);
  EXPECT_EQ(r.h.al, 0x12);
  call(0x1112, 0x0000);
  EXPECT_EQ(vga.text_rows(), 50);
  EXPECT_EQ(vga.font_height(), 8);
  EXPECT_TRUE(vga.rom_font_loaded());
  EXPECT_EQ(std::memcmp(vga.font_glyphs(), kRomFont8x8, sizeof kRomFont8x8), 0);
  EXPECT_EQ(bda8(bda::kRowsMinusOne), 49);
  EXPECT_EQ(memory.read16(0x400 + bda::kCharHeight), 8);
  VgaFrame f;
  vga.render(f);
  // 80 columns of 9 dots make 720, and 50 rows of 8 lines make 400.
  EXPECT_EQ(f.width, 720);
  EXPECT_EQ(f.height, 400);

  // Row 49 is reachable by the BIOS's own output.
  call(0x0200, 0, 0, 0x3100);
  print("Z");
  EXPECT_EQ(memory.read8(0xB8000 + 49 * 160), 'Z');

  call(0x1114, 0x0000);
  EXPECT_EQ(vga.text_rows(), 25);
  EXPECT_EQ(vga.font_height(), 16);
  EXPECT_EQ(bda8(bda::kRowsMinusOne), 24);
}

TEST_F(VideoBench, ScanLineChoiceTakesEffectAtTheNextModeSet) {
  // All three choices keep 25 rows: 25 x 14 = 350 and 25 x 16 = 400, while 25 x 8 = 200 lines are
  // each shown twice to fill 400.
  const struct {
    uint8_t al;
    int width, height, font_height;
  } cases[] = {{0, 640, 400, 8}, {1, 720, 350, 14}, {2, 720, 400, 16}};
  for (const auto& c : cases) {
    // This call only records the choice; the mode set after it applies it.
    call(uint16_t(0x1200 | c.al), 0x0030);
    call(0x0003);
    VgaFrame f;
    vga.render(f);
    EXPECT_EQ(f.width, c.width) << int(c.al);
    EXPECT_EQ(f.height, c.height) << int(c.al);
    EXPECT_EQ(vga.font_height(), c.font_height) << int(c.al);
    EXPECT_EQ(vga.text_rows(), 25) << int(c.al);
    EXPECT_TRUE(vga.cursor_visible()) << int(c.al);
  }
  EXPECT_EQ(call(0x1203, 0x0030).h.al, 0x03) << "no such choice: not acknowledged";
}

TEST_F(VideoBench, UserFontLoad) {
  // A font of the program's own in conventional memory at 1000h:0020h.
  const uint32_t table = 0x10020;
  for (int i = 0; i < 256 * 16; ++i) memory.write8(table + i, uint8_t(i * 7 + 3));
  Regs r{};
  r.x.ax = 0x1110;
  r.x.bx = 0x1000;  // BH 16 bytes a glyph, block 0
  r.x.cx = 256;
  r.x.dx = 0;
  r.x.es = 0x1000;
  r.x.bp = 0x0020;
  cpu.software_interrupt(0x10, r);
  EXPECT_FALSE(vga.rom_font_loaded());
  EXPECT_EQ(vga.text_rows(), 25);
  EXPECT_EQ(vga.font_height(), 16);
  for (int i = 0; i < 256 * 16; ++i) ASSERT_EQ(vga.font_glyphs()[i], uint8_t(i * 7 + 3)) << i;

  // Part of a set: only those codes change.
  memory.write_block(table, "\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF\x01", 16);
  // The same Regs goes in again: AX, CX and DX are set anew, while BX and ES:BP are reused and so
  // must come back from the service unchanged.
  r.x.ax = 0x1110;
  r.x.cx = 1;
  r.x.dx = 'A';
  cpu.software_interrupt(0x10, r);
  EXPECT_EQ(vga.font_glyphs()['A' * 16], 0x11);
  EXPECT_EQ(vga.font_glyphs()['B' * 16], uint8_t('B' * 16 * 7 + 3));

  // A count running past code FFh stops there.
  r.x.ax = 0x1110;
  // From code FEh only two glyphs fit. Had the count wrapped, code 0 would take the table's third
  // glyph, whose first byte is 32 * 7 + 3 = E3h, not 3.
  r.x.cx = 0xFFFF;
  r.x.dx = 0xFE;
  cpu.software_interrupt(0x10, r);
  EXPECT_EQ(vga.font_glyphs()[0xFE * 16], 0x11);
  EXPECT_EQ(vga.font_glyphs()[0], 3) << "no wrap into code 0";

  call(0x0003);
  EXPECT_TRUE(vga.rom_font_loaded());
  EXPECT_EQ(std::memcmp(vga.font_glyphs(), kRomFont8x16, sizeof kRomFont8x16), 0);
}

TEST_F(VideoBench, Mode13hAndBackKeepingMemory) {
  // Marks the same 65 addresses that are read back as zero after the mode set. A step of 997 is
  // three 320-byte rows plus 37, so the samples fall in different columns.
  for (uint32_t a = 0xA0000; a < 0xA0000 + 64000; a += 997) memory.write8(a, 0x55);
  call(0x0013);
  EXPECT_FALSE(vga.text_mode());
  for (uint32_t a = 0xA0000; a < 0xA0000 + 64000; a += 997) ASSERT_EQ(memory.read8(a), 0) << a;
  EXPECT_EQ(std::memcmp(vga.dac() + 1 * 3, "\x00\x00\x2A", 3), 0);
  EXPECT_EQ(std::memcmp(vga.dac() + 40 * 3, "\x3F\x00\x00", 3), 0);  // the first hue wheel's red
  EXPECT_EQ(call(0x0F00).h.al, 0x13);

  call(0x0003);
  print("keep");
  // Bit 7 of the mode number asks for mode 3 without clearing memory, and int 10h 0Fh reports the
  // bit back.
  call(0x0083);
  EXPECT_EQ(row_text(0, 0, 4), "keep");
  EXPECT_EQ(call(0x0F00).h.al, 0x83);
  call(0x0003);
  EXPECT_EQ(row_text(0, 0, 4), "    ");

  call(0x0042);  // a mode this adapter does not offer changes nothing
  EXPECT_EQ(bda8(bda::kVideoMode), 0x03);
}

TEST_F(VideoBench, ScrollWindowMovesOnlyItsCells) {
  for (int row = 0; row < 25; ++row)
    for (int c = 0; c < 80; ++c) memory.write16(0xB8000 + uint32_t(row * 160 + c * 2), uint16_t(0x0700 | ('a' + row)));

  call(0x0601, 0x1E00, 0x050A, 0x0714);  // up one line, rows 5-7, columns 10-20
  // Reads one column beyond each side of the window: the f at columns 9 and 21 must stay while the
  // 11 cells between take row 6's g.
  EXPECT_EQ(row_text(5, 9, 13), std::string("f").append(11, 'g').append("f"));
  EXPECT_EQ(row_text(6, 10, 11), "hhhhhhhhhhh");
  EXPECT_EQ(row_text(7, 10, 11), "           ");
  EXPECT_EQ(cell(7, 10), 0x1E20);
  EXPECT_EQ(row_text(7, 21, 1), "h");

  call(0x0702, 0x0700, 0x0000, 0x0400);  // down two lines, rows 0-4, column 0
  // Only column 0 moves: rows 0 and 1 go blank, a to c land on rows 2 to 4, and the old d and e
  // are lost.
  EXPECT_EQ(row_text(0, 0, 5), " aaaa");
  EXPECT_EQ(row_text(1, 0, 2), " b");
  EXPECT_EQ(row_text(2, 0, 1), "a");
  EXPECT_EQ(row_text(4, 0, 1), "c");

  // A window past the screen's edge is cut at it; AL 0 clears it.
  const uint32_t past_page = 0xB8000 + 4000;
  memory.write16(past_page, 0xABCD);
  // The corner FFFFh means row 255, column 255, to be cut to row 24, column 79. The marker word
  // just past the page shows whether the clear ran on.
  call(0x0600, 0x0700, 0x1800, 0xFFFF);
  EXPECT_EQ(row_text(24, 0, 80), std::string(80, ' '));
  EXPECT_EQ(row_text(23, 0, 1), "x");
  EXPECT_EQ(memory.read16(past_page), 0xABCD);
}

TEST_F(VideoBench, WriteCharacterServicesStayInsideThePage) {
  call(0x0200, 0, 0, 0x0A05);
  call(0x0941, 0x001E, 3);
  EXPECT_EQ(cell(10, 5), 0x1E41);
  EXPECT_EQ(cell(10, 7), 0x1E41);
  EXPECT_EQ(cell(10, 8), 0x0720);
  EXPECT_EQ(cursor(), std::make_pair(10, 5)) << "09h leaves the cursor where it was";
  // BL is 0 here, so the 1Eh that survives can only be the attribute already in the cell.
  call(0x0A42, 0x0000, 1);
  EXPECT_EQ(cell(10, 5), 0x1E42) << "0Ah keeps the attribute";
  Regs r = call(0x0800);
  EXPECT_EQ(r.x.ax, 0x1E42);

  // From the last row, a huge count ends at the end of the page; a cursor
  // parked far below the screen writes nothing at all.
  const uint32_t past_page = 0xB8000 + 4000;
  const uint32_t font_rom = uint32_t(BiosVideo::kFontSegment) << 4;
  uint8_t rom_before = memory.read8(font_rom + BiosVideo::kFont8x16Offset + 'A' * 16 + 4);
  call(0x0200, 0, 0, 0x1800);
  // Row 24 has room for 80 cells, so 65,535 copies must end at column 79.
  call(0x0958, 0x0007, 0xFFFF);
  EXPECT_EQ(cell(24, 79), 0x0758);
  EXPECT_EQ(memory.read16(past_page), 0x0720);
  // Uncut, row 255, column 255 would be (255 * 80 + 255) * 2 = 41,310 bytes past B8000h, at
  // C215Eh, above display memory. Hence the check on a glyph byte in the font ROM.
  call(0x0200, 0, 0, 0xFFFF);
  call(0x0958, 0x0007, 0xFFFF);
  EXPECT_EQ(memory.read8(font_rom + BiosVideo::kFont8x16Offset + 'A' * 16 + 4), rom_before);
}

TEST_F(VideoBench, PaletteServicesSetAndReadTheDac) {
  // DH is red, CH green and CL blue, though the DAC holds them in the order red, green, blue.
  call(0x1010, 5, 0x0102, 0x3F00);
  EXPECT_EQ(std::memcmp(vga.dac() + 5 * 3, "\x3F\x01\x02", 3), 0);

  memory.write_block(0x20000, "\x0A\x0B\x0C\x0D\x0E\x0F", 6);
  Regs r{};
  r.x.ax = 0x1012;
  r.x.bx = 200;
  r.x.cx = 2;
  r.x.es = 0x2000;
  r.x.dx = 0;
  cpu.software_interrupt(0x10, r);
  EXPECT_EQ(std::memcmp(vga.dac() + 200 * 3, "\x0A\x0B\x0C\x0D\x0E\x0F", 6), 0);

  // Entry 201 is the second triple of the block just loaded, so this also proves that the block
  // advances three bytes an entry.
  r = call(0x1015, 201);
  EXPECT_EQ(r.h.dh, 0x0D);
  EXPECT_EQ(r.h.ch, 0x0E);
  EXPECT_EQ(r.h.cl, 0x0F);
}

TEST_F(VideoBench, DisplayCombinationIsVgaColour) {
  Regs r = call(0x1A00);
  // AL echoing 1Ah says the service exists; without that, BL would mean nothing.
  EXPECT_EQ(r.h.al, 0x1A);
  EXPECT_EQ(r.h.bl, 0x08);
}

}  // namespace
}  // namespace machine
