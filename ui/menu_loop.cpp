// The menu key loop shared by the main menu and the art gallery.
#include "ui/menu_loop.h"

#include "ui/help.h"
#include "ui/keys.h"
#include "ui/screen.h"

void run_menu(const Menu& menu) {
  int16_t selected = 0;
  bool leave = false;
  // 0x20 differs from kScanEsc, so the loop is entered before a key has been read.
  uint8_t scan = 0x20, ascii = 0x20;

  while (scan != kScanEsc && !quit_requested && !leave) {
    menu.highlight_entry(selected);
    while (key_waiting()) {
      read_key(&scan, &ascii);

      if (ascii == kAsciiEnter) {
        MenuChoice choice = menu.choose(selected);
        // A loop run inside choose can set quit_requested, and an earlier typed-ahead Enter can
        // set leave; either makes redrawing pointless.
        if (choice == MENU_REDRAW && !quit_requested && !leave) menu.redraw();
        if (choice == MENU_LEAVE) leave = true;
      }
      if (is_help_letter(ascii)) show_help_screen();

      if (scan == kScanF1) show_help_screen();
      if (scan == kScanUp && selected > 0) {
        // Draws the old entry without its highlight; the new one is highlighted only once no key
        // waits. Two Downs queued at entry 0 redraw 0 and 1, then highlight 2.
        menu.draw_entry(selected);
        --selected;
      }
      if (scan == kScanDown && selected < menu.last_entry) {
        menu.draw_entry(selected);
        ++selected;
      }

      // Entry 2 with last_entry 4 gives 2 * 80 / 4 = 40, five full cells of ten.
      if (!quit_requested) draw_position_bar(selected, menu.last_entry, 67, 22);
      check_quit_keys(scan, ascii);
    }
  }
}
