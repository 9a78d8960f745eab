// The article reader's key loop, its page-move animation, and the save key
// with its note in the status line.
#include "content/reader.h"

#include <cstdio>

#include "content/articles.h"
#include "content/catalogue.h"
#include "data/builtin.h"
#include "platform/dos_lib.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/screen.h"

uint32_t article_views_drawn = 0;

namespace {
constexpr uint8_t kFirstViewRow = 5;
constexpr uint8_t kStatusRow = 22;
constexpr uint8_t kTitleColumn = 1;
constexpr uint8_t kTitleFieldCells = 40;
constexpr uint16_t kPageStepDelayMs = 10;

// The BIOS counts timer ticks (18.2 a second) at 0040h:006Ch.
const FarPtr bios_tick_count = MK_FP(0x0040, 0x006C);
constexpr uint32_t kNoteTicks = 27;  // about a second and a half

bool note_shown = false;
uint32_t note_shown_at = 0;

// Only what the buffer holds can be shown, however long the catalogue
// says the article is.
int16_t article_lines(int16_t index) { return buffer_lines(article_line_table[index]); }
int16_t last_article_top(int16_t index) { return last_top_line(article_lines(index), kViewLines); }

void clear_title_field() {
  uint16_t at = uint16_t(kStatusRow * kLineBytes + kTitleColumn * 2);
  far_from_near(text_screen + at, reader_frame_image + at, kTitleFieldCells * 2);
}

void restore_status_line(int16_t index) {
  clear_title_field();
  draw_text(kTitleColumn, kStatusRow, article_titles[index], 7);
  note_shown = false;
}

// The note stands over the title until the next key or for a moment, so
// the article itself stays as it was.
void show_save_note(int16_t index, bool saved) {
  char note[kTitleFieldCells];
  std::snprintf(note, sizeof note, saved ? "Saved as %s" : "Could not save %s", article_save_names[index]);
  clear_title_field();
  draw_text(kTitleColumn, kStatusRow, note, 15);
  note_shown = true;
  note_shown_at = peekd(bios_tick_count);
}

void page_move(int16_t index, int16_t from, int16_t target) {
  int16_t direction = target >= from ? 1 : -1;
  for (int16_t step = from;; step = int16_t(step + direction)) {
    if (key_waiting()) discard_key();
    delay_ms(kPageStepDelayMs);
    draw_article_view(index, step);
    if (step == target) break;
  }
}
}  // namespace

void draw_article_view(int16_t index, int16_t top) {
  int16_t line_count = article_lines(index);
  draw_position_bar(top, int16_t(line_count - kViewLines), 67, 22);
  for (int16_t row = kFirstViewRow; row < kFirstViewRow + kViewLines && row < line_count + kFirstViewRow; ++row)
    far_copy(text_screen + row * kLineBytes, offscreen_buffer + (top + row - kFirstViewRow) * kLineBytes, kLineBytes);
  ++article_views_drawn;
}

void read_article(int16_t index) {
  int16_t top_line = 0;
  uint8_t scan = 0x20, ascii = 0x20;

  load_article(index);
  draw_reader_frame(index);
  draw_article_view(index, 0);
  draw_position_bar(0, int16_t(article_lines(index) - kViewLines), 67, 22);
  note_shown = false;

  while (scan != kScanEsc && !quit_requested && ascii != kAsciiEnter) {
    if (note_shown && peekd(bios_tick_count) - note_shown_at >= kNoteTicks) restore_status_line(index);
    while (key_waiting()) {
      read_key(&scan, &ascii);
      if (note_shown) restore_status_line(index);

      if (scan == kScanF1) show_help_screen();
      if (scan == kScanUp) {
        if (top_line > 0) --top_line;
        draw_article_view(index, top_line);
      }
      if (scan == kScanDown) {
        if (top_line < last_article_top(index)) ++top_line;
        draw_article_view(index, top_line);
      }
      if (scan == kScanPageUp) {
        int16_t target = int16_t(top_line - kViewLines);
        if (target < 0) target = 0;
        page_move(index, top_line, target);
        top_line = target;
      }
      if (scan == kScanPageDown) {
        int16_t target = int16_t(top_line + kViewLines);
        if (target > last_article_top(index)) target = last_article_top(index);
        page_move(index, top_line, target);
        top_line = target;
      }

      if (is_help_letter(ascii)) show_help_screen();
      if (ascii == 'S' || ascii == 's') show_save_note(index, save_article(index));

      check_quit_keys(scan, ascii);
    }
  }
}
