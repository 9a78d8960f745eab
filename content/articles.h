// Loading an article from articles.dat, its reader frame, and saving it as
// plain text.
#pragma once

#include <cstdint>

// The line counts load_article and the reader go by: the compiled-in
// catalogue's, unless a test points this at a table of its own.
extern const int16_t* article_line_table;

void load_article(int16_t index);
void draw_reader_frame(int16_t index);
// Writes the article now in offscreen_buffer to its save file; true when
// the file was written whole.
bool save_article(int16_t index);

// Reads count 160-byte lines from file into offscreen_buffer from line 0.
// Lines the file does not have (all of them for a null file) come out blank.
struct DosFile;
void read_screen_lines(DosFile* file, int16_t count);
