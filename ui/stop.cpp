// The missing-file stop: the message, then the program's exit routines.
#include "ui/stop.h"

#include "platform/dos_lib.h"

void stop_missing_file(const char* message) {
  con_clear();
  con_printf("%s", message);
  program_exit(1);
}
