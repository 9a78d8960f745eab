// The art gallery: a submenu of the art pieces, and the viewer that
// shows a piece from art.dat in 25- or 50-line text mode or as a picture.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// 1 = 25-line mode, 2 = 50-line mode; kept from piece to piece.
extern int16_t line_mode;
// Rows the text view shows: 25 or 50.
extern int8_t screen_rows;

// The line counts and kinds view_art goes by: the compiled-in catalogue's,
// unless a test points them at tables of its own.
extern const int16_t* art_line_table;
extern const uint8_t* art_kind_table;

constexpr uint8_t kArtText = 1;
constexpr uint8_t kArtPicture = 2;

void art_menu();
void draw_art_menu();
void draw_art_entry(int16_t index);
void highlight_art_entry(int16_t index);
void view_art(int16_t index);
void draw_art_view(int16_t index, int16_t top, FarPtr buffer);
void set_50_line_mode(int16_t index, int16_t top, FarPtr buffer);
void set_25_line_mode(int16_t index, int16_t top, FarPtr buffer);
