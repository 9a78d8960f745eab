// The help overlay: slides the help screen up from the bottom, one step per
// frame, waits for a key, and slides it down again over the saved rows.
#include "ui/help.h"

#include "data/builtin.h"
#include "platform/dos_lib.h"
#include "ui/keys.h"
#include "ui/screen.h"

namespace {
constexpr uint8_t kLastRow = 24;

// One frame: the saved rows back, then the part of the image that starts
// at row and still falls on the 25-line screen.
void draw_help_frame(FarPtr save_area, uint16_t save_bytes, uint8_t top_row, const uint8_t* image, int16_t line_count,
                     uint8_t row) {
  wait_retraces(1);
  far_copy(text_screen + top_row * kLineBytes, save_area, save_bytes);
  int16_t cells = int16_t((kLastRow + 1 - row) * 80);
  if (cells > line_count * 80) cells = int16_t(line_count * 80);
  if (cells > 0) far_from_near(text_screen + row * kLineBytes, image, uint16_t(cells * 2));
}
}  // namespace

void show_help(const uint8_t* image, int16_t line_count, uint8_t top_row) {
  uint8_t scan = 0x20, ascii = 0x20;
  uint16_t save_bytes = uint16_t((kLastRow + 1 - top_row) * kLineBytes);

  // Without room to keep what lies beneath, the overlay could not put the
  // screen back, so it is not shown at all and the key that asked for it
  // does nothing.
  FarPtr save_area = near_alloc(save_bytes);
  if (save_area.is_null()) return;
  far_copy(save_area, text_screen + top_row * kLineBytes, save_bytes);

  for (int row = kLastRow; row >= top_row; --row)
    draw_help_frame(save_area, save_bytes, top_row, image, line_count, uint8_t(row));

  while (!key_waiting()) {
  }
  read_key(&scan, &ascii);

  // A quit key leaves the overlay standing: the program is on its way out.
  if (check_quit_keys(scan, ascii) == 0) {
    for (int row = top_row; row <= kLastRow + 1; ++row)
      draw_help_frame(save_area, save_bytes, top_row, image, line_count, uint8_t(row));
  }
  near_free(save_area);
}

void show_help_screen() { show_help(help_screen_image, kHelpLines, kHelpTopRow); }
