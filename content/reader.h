// The article reader: fifteen lines of an article in rows 5-19 of the
// reader frame, scrolled by line and by animated page.
#pragma once

#include <cstdint>

constexpr int16_t kViewLines = 15;

void read_article(int16_t index);
void draw_article_view(int16_t index, int16_t top);

// How many views draw_article_view has drawn since the run began; the
// page-move animation is counted by it.
extern uint32_t article_views_drawn;
