// Start-up and shutdown pieces that the viewers need as well: the Ctrl-Break
// vector and the stop of the program when a data file is missing.
#pragma once

void install_break_handler();
void restore_break_handler();
void show_exit_screen();
// Clears the screen, prints message, stops the music, frees the off-screen
// buffer, restores Ctrl-Break and ends the program with exit code 1.
[[noreturn]] void stop_missing_file(const char* message);
