// The VGA on its own: beam timing at 3DAh, the DAC, the attribute
// controller, and the pixels render() makes of text and 256-colour memory.
#include "machine/vga.h"

#include <gtest/gtest.h>

#include <cstring>

namespace machine {
namespace {

// Drives a lone VGA through its ports and video memory and compares the registers read back and
// the pixels rendered with values worked out by hand. The bench owns the bus, memory and clock,
// and the chip takes its beam position and blink phases from that clock. Time stands still unless
// a test moves it, so register writes between two frames cost nothing.
constexpr double kFrameRateHz = 70.086;

// Machine time of a beam position, worked out independently of the chip.
Nanos time_at(int64_t frame, double line, double clock = 0) {
  return Nanos((double(frame) + (line + clock / 100.0) / 449.0) / kFrameRateHz * 1e9);
}

struct VgaBench : ::testing::Test {
  IoBus io;
  Memory memory;
  Clock clock;
  Vga vga{io, memory, clock};

  // A port read costs the machine 1 us, as the platform charges it.
  uint8_t in(uint16_t port) {
    // The clock moves before the read, so a loop polling a status port makes progress. Tests that
    // need an exact beam position call io.in8 directly, which leaves the time alone.
    clock.advance(kMicrosecond);
    return io.in8(port);
  }
  void out(uint16_t port, uint8_t value) { io.out8(port, value); }

  void set_attribute(int index, uint8_t value) {
    // The read makes the controller expect an index, whatever state it was left in. The last write
    // below, index 20h, sets bit 5 to show the picture again and leaves the controller waiting for
    // data, so the next call depends on this read too.
    io.in8(0x3DA);
    out(0x3C0, uint8_t(index));
    out(0x3C0, value);
    out(0x3C0, 0x20);
  }
  void set_crtc(int index, uint8_t value) {
    out(0x3D4, uint8_t(index));
    out(0x3D5, value);
  }
  void put(int row, int column, uint8_t ch, uint8_t attribute) {
    memory.write8(0xB8000 + uint32_t(row * 80 + column) * 2, ch);
    memory.write8(0xB8000 + uint32_t(row * 80 + column) * 2 + 1, attribute);
  }
  // Machine time only runs forward: frames must be asked for in order.
  VgaFrame frame_at(int64_t frame) {
    // The extra 10 ns keep rounding in time_at from landing just before the frame begins.
    clock.advance_to(time_at(frame, 0) + 10);
    VgaFrame f;
    vga.render(f);
    return f;
  }
  static uint32_t pixel(const VgaFrame& f, int x, int y) { return f.pixels[size_t(y) * f.width + x]; }
};

constexpr uint32_t kBlack = 0x000000, kGrey = 0xAAAAAA, kBlue = 0x0000AA, kLightBlue = 0x5555FF, kYellow = 0xFFFF55;

TEST_F(VgaBench, RetraceWaitStartedInsideARetraceReturnsAtTheNextOne) {
  clock.advance_to(time_at(3, 413));  // in frame 3's sync pulse
  auto wait_retrace = [&] {
    while (in(0x3DA) & Vga::kStatusRetrace) {
    }
    while (!(in(0x3DA) & Vga::kStatusRetrace)) {
    }
    return clock.now();
  };
  Nanos first = wait_retrace();
  EXPECT_NEAR(double(first), double(time_at(4, 412)), 1100.0);
  Nanos second = wait_retrace();
  EXPECT_NEAR(double(second - first), 1e9 / kFrameRateHz, 1100.0);

  // The pulse lasts two lines.
  while (in(0x3DA) & Vga::kStatusRetrace) {
  }
  EXPECT_NEAR(double(clock.now() - second), 2 * 1e9 / kFrameRateHz / 449, 1100.0);
}

TEST_F(VgaBench, InputStatusFollowsTheBeam) {
  struct Case {
    double line, clock;
    uint8_t status;
  } cases[] = {
      {0, 0.5, 0x00},  {100, 79.5, 0x00}, {100, 80.5, 0x01}, {399, 10, 0x00},  {400, 10, 0x01},
      {411, 50, 0x01}, {412, 0.5, 0x09},  {413, 99, 0x09},   {414, 0.5, 0x01}, {448, 99, 0x01},
  };
  for (const Case& c : cases) {
    clock.advance_to(time_at(7, c.line, c.clock));
    EXPECT_EQ(io.in8(0x3DA), c.status) << "line " << c.line << " clock " << c.clock;
  }
}

TEST_F(VgaBench, StatusReadMakesTheNextAttributeWriteAnIndex) {
  uint8_t overscan = vga.attribute(Vga::kAttrOverscan);
  out(0x3C0, 0x31);  // index 11h; the controller now waits for data
  io.in8(0x3DA);
  out(0x3C0, 0x30);  // taken as an index again, not as 11h's data
  // Lands in register 10h, which is index 30h without bit 5. Had 30h been taken as data, the
  // overscan register would hold it.
  out(0x3C0, 0x00);
  EXPECT_EQ(vga.attribute(Vga::kAttrModeControl), 0x00);
  EXPECT_EQ(vga.attribute(Vga::kAttrOverscan), overscan);
  EXPECT_EQ(io.in8(0x3C0), 0x30);
}

TEST_F(VgaBench, DacTakesThreeComponentsPerColourAndMovesOn) {
  // Three colours go to 254, 255 and 0, so the index ends at 1. Components keep six bits: FFh is
  // stored as 3Fh and 40h as 0.
  out(0x3C8, 254);
  const uint8_t bytes[9] = {1, 2, 3, 4, 5, 6, 0xFF, 0x40, 9};  // the third colour wraps to 0
  for (uint8_t b : bytes) out(0x3C9, b);
  const uint8_t* dac = vga.dac();
  EXPECT_EQ(std::memcmp(dac + 254 * 3, "\x01\x02\x03\x04\x05\x06", 6), 0);
  EXPECT_EQ(dac[0], 0x3F);  // six bits kept
  EXPECT_EQ(dac[1], 0x00);
  EXPECT_EQ(dac[2], 9);
  EXPECT_EQ(io.in8(0x3C8), 1);

  // A colour left half written stays as it was; a new index starts afresh.
  uint8_t before[3];
  std::memcpy(before, dac + 10 * 3, 3);
  out(0x3C8, 10);
  out(0x3C9, 33);
  out(0x3C9, 34);
  EXPECT_EQ(std::memcmp(dac + 10 * 3, before, 3), 0);
  // Drops the 33 and 34 already sent. If they were kept, the 7 below would complete that colour
  // and the bytes after it would be out of step.
  out(0x3C8, 11);
  for (uint8_t b : {7, 8, 9}) out(0x3C9, b);
  EXPECT_EQ(std::memcmp(dac + 11 * 3, "\x07\x08\x09", 3), 0);

  out(0x3C7, 254);
  EXPECT_EQ(io.in8(0x3C7), 0x03);
  uint8_t read[6];
  for (uint8_t& b : read) b = io.in8(0x3C9);
  EXPECT_EQ(std::memcmp(read, "\x01\x02\x03\x04\x05\x06", 6), 0);

  // Only a real change counts as a change of picture.
  uint64_t changes = memory.video_changes();
  out(0x3C8, 11);
  for (uint8_t b : {7, 8, 9}) out(0x3C9, b);
  EXPECT_EQ(memory.video_changes(), changes);
  out(0x3C8, 11);
  for (uint8_t b : {7, 8, 10}) out(0x3C9, b);
  EXPECT_NE(memory.video_changes(), changes);
}

TEST_F(VgaBench, NinthColumnRepeatsTheEighthOnlyForLineGraphicsCodes) {
  // A glyph lit only in its rightmost column, under four codes around C0h-DFh.
  uint8_t edge[16];
  std::memset(edge, 0x01, sizeof edge);
  const struct {
    uint8_t code;
    bool joins;
  } cases[] = {{0xBF, false}, {0xC0, true}, {0xDF, true}, {0xE0, false}};
  for (int i = 0; i < 4; ++i) {
    vga.load_font(0, cases[i].code, 1, 16, edge, false);
    put(0, i, cases[i].code, 0x07);
  }
  VgaFrame f = frame_at(0);
  ASSERT_EQ(f.width, 720);
  ASSERT_EQ(f.height, 400);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(pixel(f, i * 9 + 7, 5), kGrey) << std::hex << int(cases[i].code);
    EXPECT_EQ(pixel(f, i * 9 + 8, 5), cases[i].joins ? kGrey : kBlack) << std::hex << int(cases[i].code);
  }

  set_attribute(Vga::kAttrModeControl, 0x08);  // line graphics off
  f = frame_at(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pixel(f, i * 9 + 8, 5), kBlack);

  out(0x3C4, Vga::kSeqClockingMode);
  out(0x3C5, Vga::kSeq8DotCells);
  f = frame_at(0);
  EXPECT_EQ(f.width, 640);
}

TEST_F(VgaBench, BlinkAttributeTogglesEvery16Frames) {
  // Bit 5 switches the cursor off, so that its own blink has no part in the picture.
  set_crtc(Vga::kCrtcCursorStart, 0x20);
  uint8_t full[16];
  std::memset(full, 0xFF, sizeof full);
  vga.load_font(0, 0x01, 1, 16, full, false);
  put(0, 0, 0x01, 0x9E);  // yellow on blue, blinking
  const struct {
    int64_t frame;
    uint32_t glyph;
  } phases[] = {{0, kYellow}, {15, kYellow}, {16, kBlue}, {31, kBlue}, {32, kYellow}};
  // The phase is the frame number over 16: even shows the glyph, odd only its background. Pixel 8
  // is the ninth column, which stays background for code 01h in both phases.
  for (const auto& p : phases) {
    VgaFrame f = frame_at(p.frame);
    EXPECT_EQ(pixel(f, 3, 3), p.glyph) << "frame " << p.frame;
    EXPECT_EQ(pixel(f, 8, 3), kBlue) << "frame " << p.frame;
  }
  uint64_t generation = vga.picture_generation();
  frame_at(48);
  EXPECT_NE(vga.picture_generation(), generation) << "the blink phase is part of the picture";

  // With blink off, bit 7 is a bright background and nothing blinks.
  set_attribute(Vga::kAttrModeControl, 0x04);
  generation = vga.picture_generation();
  // 64 and 80 fall in opposite phases, so a blink still running would show in one of them.
  for (int64_t frame : {64, 80}) {
    VgaFrame f = frame_at(frame);
    EXPECT_EQ(pixel(f, 3, 3), kYellow);
    EXPECT_EQ(pixel(f, 8, 3), kLightBlue);
    EXPECT_EQ(vga.picture_generation(), generation) << "no blinking cell, no phase";
  }
}

TEST_F(VgaBench, CursorFollowsTheCrtcAndBlinks) {
  set_crtc(Vga::kCrtcCursorHigh, 0);
  set_crtc(Vga::kCrtcCursorLow, 2 * 80 + 3);
  put(2, 3, ' ', 0x07);
  EXPECT_TRUE(vga.cursor_visible());
  EXPECT_EQ(vga.cursor_row(), 2);
  EXPECT_EQ(vga.cursor_column(), 3);

  const int x = 3 * 9 + 4, top = 2 * 16;
  VgaFrame f = frame_at(0);
  EXPECT_EQ(pixel(f, x, top + 12), kBlack);
  EXPECT_EQ(pixel(f, x, top + 13), kGrey);
  EXPECT_EQ(pixel(f, x, top + 14), kGrey);
  EXPECT_EQ(pixel(f, x, top + 15), kBlack);
  f = frame_at(8);
  EXPECT_EQ(pixel(f, x, top + 13), kBlack) << "cursor in its off phase";
  // Back to a shown phase. The shape checks below render without moving the clock, so their result
  // depends on the registers alone.
  frame_at(16);

  const struct {
    uint8_t start, end;
    bool visible;
  } shapes[] = {{0x0D, 0x0E, true}, {0x2D, 0x0E, false}, {0x0E, 0x0D, false}, {0x10, 0x1F, false}};
  for (const auto& s : shapes) {
    set_crtc(Vga::kCrtcCursorStart, s.start);
    set_crtc(Vga::kCrtcCursorEnd, s.end);
    EXPECT_EQ(vga.cursor_visible(), s.visible) << std::hex << int(s.start) << " " << int(s.end);
    vga.render(f);
    EXPECT_EQ(pixel(f, x, top + 13), s.visible ? kGrey : kBlack);
  }
}

TEST_F(VgaBench, PaletteSourceOffShowsOnlyTheBorder) {
  put(0, 0, 0xDB, 0x0F);
  out(0x3C0, 0x00);  // index without bit 5: the palette is being loaded
  VgaFrame f = frame_at(0);
  EXPECT_EQ(pixel(f, 0, 0), kBlack);
  // The controller still waits for the data of index 0, so this byte goes to palette entry 0. The
  // next write is an index again, and its bit 5 turns the picture on.
  out(0x3C0, 0x00);
  out(0x3C0, 0x20);
  f = frame_at(0);
  EXPECT_EQ(pixel(f, 0, 0), 0xFFFFFF);
}

TEST_F(VgaBench, Mode13hShowsChainedPixelsThroughTheDac) {
  const VgaRegisterSet& set = kVgaMode13;
  out(0x3C2, set.misc);
  for (int i = 0; i < 5; ++i) {
    out(0x3C4, uint8_t(i));
    out(0x3C5, set.sequencer[i]);
  }
  // Clears the protection bit first, because the loop reaches registers 0 to 7 before 11h, and
  // those ignore writes while bit 7 of 11h is set.
  set_crtc(0x11, 0x00);
  for (int i = 0; i < 25; ++i) set_crtc(i, set.crtc[i]);
  for (int i = 0; i < 9; ++i) {
    out(0x3CE, uint8_t(i));
    out(0x3CF, set.graphics[i]);
  }
  for (int i = 0; i < 21; ++i) set_attribute(i, set.attribute[i]);
  out(0x3C8, 0x20);
  for (uint8_t b : {63, 0, 0}) out(0x3C9, b);
  memory.write8(0xA0000 + 5 * 320 + 10, 0x20);
  memory.write8(0xA0000 + 199 * 320 + 319, 0x20);

  EXPECT_FALSE(vga.text_mode());
  EXPECT_FALSE(vga.cursor_visible());
  VgaFrame f = frame_at(0);
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 200);
  EXPECT_EQ(pixel(f, 10, 5), 0xFF0000u);
  EXPECT_EQ(pixel(f, 319, 199), 0xFF0000u);
  EXPECT_EQ(pixel(f, 11, 5), pixel(f, 0, 0));
}

TEST_F(VgaBench, ProtectedCrtcRegistersIgnoreWrites) {
  set_crtc(0x11, 0x8E);
  set_crtc(0x01, 0x27);
  EXPECT_EQ(vga.crtc(0x01), 0x4F);
  EXPECT_EQ(vga.text_columns(), 80);
  set_crtc(0x11, 0x0E);
  set_crtc(0x01, 0x27);
  EXPECT_EQ(vga.text_columns(), 40);
}

}  // namespace
}  // namespace machine
