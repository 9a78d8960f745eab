// The stop of the program when a data file is missing, for the viewers.
#pragma once

// Clears the screen, prints message and ends the program with exit code 1.
// What the shell holds (the music, the off-screen buffer, the Ctrl-Break
// vector) is given back by the exit routine it registered at start-up.
[[noreturn]] void stop_missing_file(const char* message);
