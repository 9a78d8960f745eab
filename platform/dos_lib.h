// The C library routines the program uses, written over DOS and the BIOS as
// a DOS compiler's runtime is: console output through DOS to the BIOS
// teletype, buffered files over DOS handles, far and small heap blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

constexpr int DOS_EOF = -1;

// ---- console ----
void con_clear();                    // clear the screen, cursor home
void con_goto(int column, int row);  // counted from 1, as gotoxy
void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// scanf("%i") on standard input: decimal, 0x hexadecimal, leading-0 octal.
// Returns 1 with *value set, or 0 when the input was not a number (the rest
// of that input line is thrown away).
int con_scan_int(int* value);
int con_getche();  // one key with echo
// One whole keystroke through DOS (with echo: 01h, else 07h): its ASCII
// code, or kExtendedKey + the scan code for a key DOS hands out as two
// bytes (0, then the scan code). Both bytes are taken, so DOS never keeps
// half a key that its status call would report as waiting.
constexpr int kExtendedKey = 0x100;
int con_read_key(bool echo);
void delay_ms(unsigned milliseconds);

// ---- buffered files ----
struct DosFile;
// Modes "rb", "wb" (binary) and "w" (text: "\n" written as CR LF).
DosFile* file_open(const char* name, const char* mode);
size_t file_read(void* buffer, size_t size, size_t count, DosFile* file);
int file_getc(DosFile* file);  // DOS_EOF at the end
int file_putc(int c, DosFile* file);
size_t file_write(const void* buffer, size_t size, size_t count, DosFile* file);
int file_seek(DosFile* file, int32_t offset);  // from the start; 0 or -1
int file_close(DosFile* file);                 // 0, or DOS_EOF when a write failed
// remove() and rename() by name, through DOS (41h, 56h): 0, or -1. As on
// DOS, a rename does not replace a file already under the new name.
int file_remove(const char* name);
int file_rename(const char* from, const char* to);

// ---- interrupt vectors, through DOS (25h/35h) ----
FarPtr dos_get_vector(uint8_t vector);
void dos_set_vector(uint8_t vector, FarPtr handler);

// ---- memory ----
FarPtr far_alloc(uint32_t bytes);  // from DOS; null FarPtr when none
void far_free(FarPtr block);
FarPtr near_alloc(uint16_t bytes);  // from the small heap in the data segment
void near_free(FarPtr block);

// ---- ending the program ----
// As atexit: program_exit runs the routines given here, the latest first,
// before it closes the files left open and ends through DOS. A routine
// given twice runs once. Returns 0, or -1 when the table (32) is full.
int program_at_exit(void (*routine)());
[[noreturn]] void program_exit(int code);
