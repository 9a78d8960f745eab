// The keyboard conventions every loop of the shell shares: the key event,
// the console status test, and the global quit keys.
#pragma once

#include <cstdint>

constexpr uint8_t kScanEsc = 0x01;
constexpr uint8_t kScanF1 = 0x3B;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanPageUp = 0x49;
constexpr uint8_t kScanDown = 0x50;
constexpr uint8_t kScanPageDown = 0x51;
constexpr uint8_t kAsciiEnter = 0x0D;

// Set by any loop that sees a quit key; nothing clears it during a run.
extern uint8_t quit_requested;

// DOS console status: a key waits in the keyboard buffer.
bool key_waiting();
// DOS direct console input without echo: takes one whole keystroke (both
// bytes of an extended key) and drops it.
void discard_key();
// BIOS read key: waits for one keystroke and removes it from the buffer.
void read_key(uint8_t* scan, uint8_t* ascii);
// 1 (and quit_requested set) for F10, Ctrl/Alt+Q, Ctrl/Alt+X; else 0.
int16_t check_quit_keys(uint8_t scan, uint8_t ascii);
// "?", "H" or "h" (F1 is recognised by its scan code).
bool is_help_letter(uint8_t ascii);
