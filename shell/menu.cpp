// The main menu: the catalogue's fourteen entries, moved through with the
// cursor keys; Enter opens an article, the art gallery, or ends the run.
#include "shell/menu.h"

#include "content/art.h"
#include "content/catalogue.h"
#include "content/reader.h"
#include "data/builtin.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {
constexpr int16_t kArtGalleryEntry = 12;
constexpr int16_t kQuitEntry = 13;
constexpr uint8_t kFirstEntryRow = 5;

void draw_entry(int16_t index, uint8_t section_attribute, uint8_t title_attribute, uint8_t author_attribute) {
  uint8_t row = uint8_t(kFirstEntryRow + index);
  draw_text(2, article_label_rows[index], article_sections[index], section_attribute);
  draw_text(20, row, article_titles[index], title_attribute);
  draw_text(60, row, article_authors[index], author_attribute);
}
}  // namespace

void draw_menu_entry(int16_t index) { draw_entry(index, 11, 9, 1); }

void highlight_menu_entry(int16_t index) { draw_entry(index, 15, 11, 9); }

void draw_main_menu() {
  draw_image(menu_background_image, sizeof menu_background_image);
  for (int16_t i = 0; i < kArticleEntries; ++i) draw_menu_entry(i);
}

void main_menu() {
  int16_t selected = 0;
  uint8_t scan = 0x20, ascii = 0x20;

  // Exit conditions are looked at only once no key waits, and only on the
  // last key read: keys typed ahead are all handled first.
  while (scan != kScanEsc && !quit_requested) {
    highlight_menu_entry(selected);
    while (key_waiting()) {
      read_key(&scan, &ascii);

      if (ascii == kAsciiEnter) {
        if (selected < kArtGalleryEntry) {
          read_article(selected);
          if (!quit_requested) draw_main_menu();
        }
        if (selected == kQuitEntry) quit_requested = 1;
        if (selected == kArtGalleryEntry) {
          art_menu();
          if (!quit_requested) draw_main_menu();
        }
      }
      if (is_help_letter(ascii)) show_help_screen();

      if (scan == kScanF1) show_help_screen();
      if (scan == kScanUp && selected > 0) {
        draw_menu_entry(selected);
        --selected;
      }
      if (scan == kScanDown && selected < kQuitEntry) {
        draw_menu_entry(selected);
        ++selected;
      }

      if (!quit_requested) draw_position_bar(selected, kQuitEntry, 67, 22);
      check_quit_keys(scan, ascii);
    }
  }
}
