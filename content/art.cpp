// The art gallery's menu and viewer. art.dat holds the pieces back to back:
// a text piece is its screen lines, a picture is 64,000 pixel bytes and a
// 768-byte palette.
#include "content/art.h"

#include "content/articles.h"
#include "content/catalogue.h"
#include "data/builtin.h"
#include "platform/dos_lib.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/menu_loop.h"
#include "ui/screen.h"
#include "ui/stop.h"

int16_t line_mode = 1;
int8_t screen_rows = 25;

const int16_t* art_line_table = art_line_counts;
const uint8_t* art_kind_table = art_kinds;

namespace {
constexpr int16_t kQuitToMainEntry = 4;
constexpr uint8_t kFirstEntryRow = 5;
constexpr int32_t kPictureEntryBytes = 64000 + 768;
constexpr uint16_t kPaletteBytes = 768;
const FarPtr graphics_screen = MK_FP(0xA000, 0);

void draw_entry(int16_t index, uint8_t title_attribute, uint8_t artist_attribute) {
  uint8_t row = uint8_t(kFirstEntryRow + index);
  draw_text(2, row, art_titles[index], title_attribute);
  draw_text(50, row, art_artists[index], artist_attribute);
}

// Only what the buffer holds can be shown, whatever the catalogue says.
int16_t piece_lines(int16_t index) { return buffer_lines(art_line_table[index]); }
// In the current mode's rows.
int16_t last_piece_top(int16_t index) { return last_top_line(piece_lines(index), screen_rows); }

void page_step(int16_t index, int16_t step) {
  if (key_waiting()) discard_key();
  if (line_mode == 1) wait_retraces(1);  // 50-line steps run unpaced
  draw_art_view(index, step, offscreen_buffer);
}

void view_text_piece(int16_t index) {
  int16_t top = 0;
  uint8_t scan = 0x20, ascii = 0x20;

  if (line_mode == 1) set_25_line_mode(index, top, offscreen_buffer);
  if (line_mode == 2) set_50_line_mode(index, top, offscreen_buffer);
  draw_art_view(index, top, offscreen_buffer);

  // Unlike the other loops, the quit keys are looked for once the keyboard
  // buffer is empty, on the last key read.
  while (scan != kScanEsc && !quit_requested && ascii != kAsciiEnter) {
    while (key_waiting()) {
      read_key(&scan, &ascii);

      if (scan == kScanF1) show_help_screen();
      if (scan == kScanUp) {
        if (top > 0) --top;
        draw_art_view(index, top, offscreen_buffer);
      }
      if (scan == kScanDown) {
        if (top < piece_lines(index) - screen_rows) ++top;
        draw_art_view(index, top, offscreen_buffer);
      }
      if (scan == kScanPageUp) {
        int16_t target = int16_t(top - screen_rows);
        if (target < 0) target = 0;
        for (int16_t step = top; step >= target; --step) page_step(index, step);
        top = target;
      }
      if (scan == kScanPageDown) {
        int16_t target = int16_t(top + screen_rows);
        if (target >= last_piece_top(index)) target = last_piece_top(index);
        // After a switch to 50 lines near the end, top may already lie past
        // the last top line: then there is nothing to animate and top drops.
        for (int16_t step = top; step <= target; ++step) page_step(index, step);
        top = target;
      }

      if ((ascii == '+' || ascii == '=') && line_mode == 1) set_50_line_mode(index, top, offscreen_buffer);
      if (ascii == '-' && line_mode == 2) set_25_line_mode(index, top, offscreen_buffer);
      if (is_help_letter(ascii)) show_help_screen();
    }
    check_quit_keys(scan, ascii);
  }
}

void view_picture(const uint8_t* palette) {
  uint8_t scan = 0x20, ascii = 0x20;

  set_video_mode(0x13);
  load_palette(palette);
  for (uint16_t i = 0; i < 32000; ++i) pokew(graphics_screen + i * 2, peekw(offscreen_buffer + i * 2));

  while (scan != kScanEsc && ascii != kAsciiEnter && !quit_requested) {
    if (key_waiting()) read_key(&scan, &ascii);
    check_quit_keys(scan, ascii);
  }
  set_video_mode(0x03);
}
}  // namespace

void draw_art_entry(int16_t index) { draw_entry(index, 11, 1); }

void highlight_art_entry(int16_t index) { draw_entry(index, 15, 9); }

void draw_art_menu() {
  draw_image(menu_background_image, sizeof menu_background_image);
  for (int16_t i = 0; i < kArtEntries; ++i) draw_art_entry(i);
  draw_text(2, 22, "+/- 25/50 line mode", 7);
}

namespace {
MenuChoice choose_piece(int16_t entry) {
  if (entry == kQuitToMainEntry) return MENU_LEAVE;
  view_art(entry);
  return MENU_REDRAW;
}

const Menu kArtMenu = {kQuitToMainEntry, draw_art_entry, highlight_art_entry, draw_art_menu, choose_piece};
}  // namespace

void art_menu() {
  if (!quit_requested) draw_art_menu();
  run_menu(kArtMenu);
}

void view_art(int16_t index) {
  DosFile* file = file_open("art.dat", "rb");
  if (file == nullptr) stop_missing_file("ERROR: ART.DAT missing\n\n");

  int32_t offset = 0;
  for (int16_t j = 0; j < index; ++j) {
    if (art_kind_table[j] == kArtText) offset += int32_t(art_line_table[j]) * kLineBytes;
    if (art_kind_table[j] == kArtPicture) offset += kPictureEntryBytes;
  }
  bool positioned = file_seek(file, offset) == 0;
  read_screen_lines(positioned ? file : nullptr, art_line_table[index]);
  // The palette is read after every piece, as the file layout was planned
  // for pictures; after a text piece these bytes are not used.
  uint8_t palette[kPaletteBytes] = {};
  if (positioned) file_read(palette, 1, kPaletteBytes, file);
  file_close(file);

  set_video_mode(0x03);
  hide_cursor();

  if (art_kind_table[index] == kArtText)
    view_text_piece(index);
  else
    view_picture(palette);

  set_font_and_typematic();
  hide_cursor();
  screen_rows = 25;
}

void draw_art_view(int16_t index, int16_t top, FarPtr buffer) {
  int16_t line_count = piece_lines(index);
  int16_t rows = screen_rows;
  int16_t start = top;
  if (rows > line_count - top) start = int16_t(line_count - rows);
  if (start < 0) start = 0;  // a piece shorter than the screen shows from its first line
  for (int16_t r = 0; r < rows && r < line_count; ++r)
    far_copy(text_screen + r * kLineBytes, buffer + (start + r) * kLineBytes, kLineBytes);
}

void set_50_line_mode(int16_t index, int16_t top, FarPtr buffer) {
  Regs r{};
  r.h.ah = 0x12;
  r.h.bl = 0x30;
  r.h.al = 0x02;  // 400 scan lines
  int86(0x10, &r, &r);
  r = Regs{};
  r.x.ax = 0x1112;  // ROM 8 x 8 font: 50 rows
  r.h.bl = 0;
  int86(0x10, &r, &r);
  hide_cursor();
  line_mode = 2;
  screen_rows = 50;
  draw_art_view(index, top, buffer);
}

void set_25_line_mode(int16_t index, int16_t top, FarPtr buffer) {
  Regs r{};
  r.x.ax = 0x1114;  // ROM 8 x 16 font: 25 rows
  r.h.bl = 0;
  int86(0x10, &r, &r);
  hide_cursor();
  line_mode = 1;
  screen_rows = 25;
  draw_art_view(index, top, buffer);
}
