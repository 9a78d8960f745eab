// The main menu: fourteen entries from the article catalogue.
#pragma once

#include <cstdint>

void draw_menu_entry(int16_t index);
void highlight_menu_entry(int16_t index);
void draw_main_menu();
void main_menu();
