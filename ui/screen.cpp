// Direct writes into colour text memory, the VGA status and colour ports,
// and the few BIOS video and keyboard calls the shell's screens depend on.
#include "ui/screen.h"

#include "data/builtin.h"
#include "platform/dos_lib.h"

FarPtr text_screen = MK_FP(0xB800, 0);
FarPtr offscreen_buffer;

namespace {
constexpr uint16_t kInputStatus1 = 0x3DA;
constexpr uint8_t kVerticalRetrace = 0x08;
constexpr uint16_t kDacWriteIndex = 0x3C8;
constexpr uint16_t kDacData = 0x3C9;

constexpr uint8_t kBarFull = 0xC0;
constexpr uint8_t kBarPartialBase = 0xB7;  // B8h..BEh: one to seven pixels
constexpr uint8_t kBarAttribute = 1;

uint16_t cell_offset(uint8_t column, uint8_t row) { return uint16_t(row * kLineBytes + column * 2); }
}  // namespace

void draw_cell(uint8_t column, uint8_t row, uint8_t character, uint8_t attribute) {
  FarPtr cell = text_screen + cell_offset(column, row);
  pokeb(cell, character);
  pokeb(cell + 1, attribute);
}

void draw_text(uint8_t column, uint8_t row, const char* text, uint8_t attribute) {
  // No clipping: a long text simply runs on into the next row. The counter
  // is a signed byte, so no text writes more than 127 cells.
  FarPtr cell = text_screen + cell_offset(column, row);
  for (int8_t i = 0; i < 127 && text[i] != 0; ++i) {
    pokeb(cell + i * 2, uint8_t(text[i]));
    pokeb(cell + i * 2 + 1, attribute);
  }
}

void draw_image(const uint8_t* image, uint16_t byte_count) {
  for (uint16_t i = 0; i < byte_count; ++i) pokeb(text_screen + i, image[i]);
}

void wait_retrace() {
  // Let a retrace already under way end first, so the caller always starts
  // at the beginning of one.
  while (inportb(kInputStatus1) & kVerticalRetrace) {
  }
  while (!(inportb(kInputStatus1) & kVerticalRetrace)) {
  }
}

void wait_retraces(int16_t count) {
  for (int16_t i = 0; i < count; ++i) wait_retrace();
}

void load_palette(const uint8_t* palette) {
  outportb(kDacWriteIndex, 0);
  for (int i = 0; i < 768; ++i) outportb(kDacData, palette[i]);
}

void hide_cursor() {
  Regs r{};
  r.h.ah = 0x01;
  r.x.cx = 0x2000;  // start line bit 5: cursor off
  int86(0x10, &r, &r);
}

void set_video_mode(uint8_t mode) {
  Regs r{};
  r.h.ah = 0x00;
  r.h.al = mode;
  int86(0x10, &r, &r);
}

void set_font_and_typematic() {
  Regs r{};
  r.x.ax = 0x0305;
  r.h.bh = 0;  // 250 ms before repeat
  r.h.bl = 0;  // 30 characters a second
  int86(0x16, &r, &r);

  // The BIOS takes the glyphs from PC memory, so they go through a block
  // there for the time of the call. Without one the adapter's font stays.
  FarPtr glyphs = near_alloc(sizeof screen_font);
  bool from_far_heap = false;
  if (glyphs.is_null()) {
    glyphs = far_alloc(sizeof screen_font);
    from_far_heap = true;
  }
  if (glyphs.is_null()) return;
  far_from_near(glyphs, screen_font, sizeof screen_font);

  r = Regs{};
  r.x.ax = 0x1110;
  r.x.es = FP_SEG(glyphs);
  r.x.bp = FP_OFF(glyphs);
  r.x.cx = 256;
  r.x.dx = 0;
  r.h.bl = 0;
  r.h.bh = 16;
  int86(0x10, &r, &r);

  if (from_far_heap)
    far_free(glyphs);
  else
    near_free(glyphs);
}

void draw_position_bar(int16_t position, int16_t maximum, uint8_t column, uint8_t row) {
  // A maximum of zero or less (a view that needs no scrolling) shows a full
  // bar rather than dividing by zero.
  int8_t filled = 80;
  if (maximum > 0) filled = int8_t(int16_t(position * 80) / maximum);
  int8_t full = int8_t(filled / 8);
  int8_t partial = int8_t(filled % 8);
  // Columns are byte sums, as on the status line they always fit.
  for (int8_t i = 1; i <= full; ++i) draw_cell(uint8_t(column + i), row, kBarFull, kBarAttribute);
  for (int8_t i = 1; i <= 10 - full; ++i) draw_cell(uint8_t(column + full + i), row, ' ', 0);
  if (partial != 0) draw_cell(uint8_t(column + full + 1), row, uint8_t(kBarPartialBase + partial), kBarAttribute);
}
