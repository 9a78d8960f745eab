// The first megabyte's block fill: the bytes and the count of changed
// video bytes it leaves are those of the same words written one by one.
#include "machine/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using machine::Memory;

struct FillCase {
  const char* name;
  uint32_t lin;
  uint16_t pattern;
  uint32_t words;
};

// Old contents that differ from the pattern in some bytes of a word, in
// both bytes of others, and in none of the rest.
void scatter(Memory& m, uint32_t from, uint32_t n, uint16_t pattern) {
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t want = (i & 1) ? uint8_t(pattern >> 8) : uint8_t(pattern);
    const uint32_t k = (i * 2654435761u) >> 29;  // 0..7
    m.write8(from + i, k < 3 ? want : uint8_t(want ^ (1u << k)));
  }
}

TEST(MemoryFill, SameBytesAndChangesAsWordByWord) {
  const FillCase cases[] = {
      {"text window", 0xB8000, 0x0720, 0x4000},
      {"odd start, odd length", 0xB8001, 0x1F41, 37},
      {"shorter than a group", 0xA0003, 0xABCD, 3},
      {"one word", 0xBFFFE, 0x8000, 1},
      {"ends at the video end", 0xBFF00, 0x00FF, 0x80},
      {"ordinary memory", 0x12345, 0x5AA5, 1001},
      {"across the video start", 0x9FFF0, 0x0720, 64},
      {"up to the megabyte's end", 0xFFF00, 0x1234, 0x80},
      {"nothing", 0xB8000, 0x0720, 0},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.name);
    Memory filled, written;
    const uint32_t span = 2 * c.words + 32;
    const uint32_t from = c.lin >= 16 ? c.lin - 16 : 0;
    scatter(filled, from, span, c.pattern);
    scatter(written, from, span, c.pattern);
    const uint64_t filled_before = filled.video_changes(), written_before = written.video_changes();

    filled.fill16(c.lin, c.pattern, c.words);
    for (uint32_t i = 0; i < c.words; ++i) written.write16(c.lin + 2 * i, c.pattern);

    EXPECT_EQ(filled.video_changes() - filled_before, written.video_changes() - written_before);
    std::vector<uint8_t> a(span), b(span);
    filled.read_block(from, a.data(), span);
    written.read_block(from, b.data(), span);
    EXPECT_EQ(a, b);
  }
}

}  // namespace
