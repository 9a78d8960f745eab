// The magazine's entry point: start-up, the main menu, and shutdown; with
// the Ctrl-Break handler and the exit routine that gives everything back
// when a viewer stops the program for a missing data file.
#include "shell/shell.h"

#include "content/art.h"
#include "content/reader.h"
#include "data/builtin.h"
#include "platform/dos_lib.h"
#include "shell/menu.h"
#include "sound/setup/music.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {
constexpr uint8_t kCtrlBreakVector = 0x1B;
FarPtr saved_break_vector;
bool break_handler_installed = false;
// Set once the normal shutdown has given everything back.
bool shut_down_done = false;

// Ctrl-Break is ignored while the magazine runs.
void break_handler() {}

void install_break_handler() {
  saved_break_vector = dos_get_vector(kCtrlBreakVector);
  dos_set_vector(kCtrlBreakVector, code_address(&break_handler));
  break_handler_installed = true;
}

void restore_break_handler() {
  if (!break_handler_installed) return;
  dos_set_vector(kCtrlBreakVector, saved_break_vector);
  break_handler_installed = false;
}

void show_exit_screen() {
  draw_image(exit_screen_image, sizeof exit_screen_image);
  con_goto(1, 21);  // first column of the row below the panel
}

void show_title_screen() {
  con_clear();
  hide_cursor();
  draw_image(title_screen_image, sizeof title_screen_image);
  while (!key_waiting()) {
  }
  discard_key();  // the key that dismisses the title is not a menu key
}

// The exit routine: a viewer that stops the program (a missing data file)
// has printed its message; the music stops, the off-screen buffer and the
// Ctrl-Break vector go back.
void give_back_on_exit() {
  if (shut_down_done) return;
  music_stop();
  far_free(offscreen_buffer);
  offscreen_buffer = FarPtr{};
  restore_break_handler();
}

void shut_down() {
  music_stop();
  set_video_mode(0x03);
  far_free(offscreen_buffer);
  offscreen_buffer = FarPtr{};
  show_exit_screen();
  restore_break_handler();
  shut_down_done = true;
}
}  // namespace

int magazine_main() {
  // A run starts from the state a freshly loaded program would have.
  reset_sound_run_state();
  quit_requested = 0;
  line_mode = 1;
  screen_rows = 25;
  offscreen_buffer = FarPtr{};
  break_handler_installed = false;
  shut_down_done = false;
  article_views_drawn = 0;

  sound_setup();

  offscreen_buffer = far_alloc(kOffscreenBytes);
  if (offscreen_buffer.is_null()) {
    // Neither articles nor art can be shown without it.
    con_printf("Not enough memory for Quiverlight (needs 64000 bytes)\n");
    program_exit(1);
  }
  program_at_exit(give_back_on_exit);

  show_title_screen();
  set_font_and_typematic();
  hide_cursor();  // the font load brings the cursor back
  draw_main_menu();
  music_start();
  install_break_handler();

  main_menu();

  shut_down();
  return 0;
}
