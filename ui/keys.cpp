// Key events from the BIOS, the DOS console status, and the quit keys that
// end the program from any loop.
#include "ui/keys.h"

#include "platform/dos_lib.h"
#include "platform/platform.h"

uint8_t quit_requested = 0;

bool key_waiting() {
  Regs r{};
  r.h.ah = 0x0B;
  intdos(&r, &r);
  return r.h.al != 0;
}

void discard_key() { con_read_key(false); }

void read_key(uint8_t* scan, uint8_t* ascii) {
  Regs r{};
  r.h.ah = 0x00;
  int86(0x16, &r, &r);
  *scan = r.h.ah;
  *ascii = r.h.al;
}

int16_t check_quit_keys(uint8_t scan, uint8_t ascii) {
  struct QuitKey {
    uint8_t scan, ascii;
  };
  static const QuitKey quit_keys[] = {
      {0x44, 0x00},  // F10
      {0x10, 0x11},  // Ctrl+Q
      {0x10, 0x00},  // Alt+Q
      {0x2D, 0x18},  // Ctrl+X
      {0x2D, 0x00},  // Alt+X
  };
  for (const QuitKey& k : quit_keys) {
    if (k.scan == scan && k.ascii == ascii) {
      quit_requested = 1;
      return 1;
    }
  }
  return 0;
}

bool is_help_letter(uint8_t ascii) { return ascii == '?' || ascii == 'H' || ascii == 'h'; }
