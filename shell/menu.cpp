// The main menu: the catalogue's fourteen entries, moved through with the
// cursor keys; Enter opens an article, the art gallery, or ends the run.
#include "shell/menu.h"

#include "content/art.h"
#include "content/catalogue.h"
#include "content/reader.h"
#include "data/builtin.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/menu_loop.h"
#include "ui/screen.h"

namespace {
// Draws each entry as three coloured texts over a background image and acts on the chosen one.
// main_menu hands kMainMenu to run_menu, so the shared menu loop gets this code's drawing and
// choosing functions as callbacks. Entries 0 to 11 open an article, 12 the gallery, and 13 opens
// nothing and only sets quit_requested.
constexpr int16_t kArtGalleryEntry = 12;
constexpr int16_t kQuitEntry = 13;
constexpr uint8_t kFirstEntryRow = 5;

void draw_entry(int16_t index, uint8_t section_attribute, uint8_t title_attribute, uint8_t author_attribute) {
  uint8_t row = uint8_t(kFirstEntryRow + index);
  // The section label takes its row from a table of its own, while title and author sit at 5 +
  // index: entry 12 lands on row 17.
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

namespace {
MenuChoice choose_entry(int16_t entry) {
  if (entry < kArtGalleryEntry) {
    read_article(entry);
    return MENU_REDRAW;
  }
  if (entry == kArtGalleryEntry) {
    art_menu();
    return MENU_REDRAW;
  }
  quit_requested = 1;
  return MENU_STAY;
}

const Menu kMainMenu = {kQuitEntry, draw_menu_entry, highlight_menu_entry, draw_main_menu, choose_entry};
}  // namespace

void main_menu() { run_menu(kMainMenu); }
