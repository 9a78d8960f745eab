// This issue's article and art catalogues, compiled in as parallel tables
// of fixed-width text fields. Their values are made at build time from the
// issue's sources.
#pragma once

#include <cstdint>

constexpr int kArticleEntries = 14;  // 0-11 articles, 12 art gallery, 13 quit
constexpr int kArticleCount = 12;
constexpr int kArtEntries = 5;  // 0-3 pieces, 4 "Quit to Main"
constexpr int kArtPieces = 4;

extern const char article_sections[kArticleEntries][15];
extern const uint8_t article_label_rows[kArticleEntries];
extern const char article_titles[kArticleEntries][40];
extern const char article_authors[kArticleEntries][15];
extern const int16_t article_line_counts[13];
// DOS file names under which the reader saves each article (8.3).
extern const char article_save_names[kArticleCount][13];
// One line naming the magazine, the issue number, its title and date.
extern const char issue_banner[80];

extern const char art_titles[kArtEntries][30];
extern const char art_artists[kArtEntries][30];
extern const int16_t art_line_counts[kArtPieces];
extern const uint8_t art_kinds[kArtPieces];
