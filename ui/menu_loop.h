// The key loop every menu runs: a bar over entries 0..last_entry moved with
// the cursor keys, Enter to choose, F1 or a help letter for help, the global
// quit keys; the menu itself is a table of its entries' drawing and choices.
#pragma once

#include <cstdint>

enum MenuChoice : uint8_t {
  MENU_STAY,    // nothing to draw again
  MENU_REDRAW,  // the chosen entry had a screen of its own: draw the menu again
  MENU_LEAVE,   // back to whoever opened the menu
};

struct Menu {
  int16_t last_entry;
  void (*draw_entry)(int16_t entry);
  void (*highlight_entry)(int16_t entry);
  void (*redraw)();
  MenuChoice (*choose)(int16_t entry);  // Enter on an entry
};

// Runs until Esc, a quit key, or a choice that leaves. Exit conditions are
// looked at only once no key waits, and only on the last key read: keys
// typed ahead are all handled first.
void run_menu(const Menu& menu);
