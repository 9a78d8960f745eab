// Article sources: colour marks, braces, code page mapping and the faults
// reported with their file and line.
#include <gtest/gtest.h>

#include <string>

#include "tools/qvbuild/article.h"

using qvbuild::ScreenText;

namespace {

// The character is the code page 437 byte expected on screen, not the source character.
struct Cell {
  int column;
  uint8_t character;
  uint8_t attribute;
};

// With filler_from at 80 the filler loop has nothing to check, as for lines that fill the whole
// width.
struct LineCase {
  const char* name;
  std::string source;
  std::vector<Cell> cells;  // the cells that matter; the rest are checked as filler
  int filler_from;          // first column that must be a space in 07h
};

class ArticleLine : public testing::TestWithParam<LineCase> {};

TEST_P(ArticleLine, MakesTheScreenLine) {
  const LineCase& c = GetParam();
  ScreenText screen;
  // An empty result means success; otherwise it holds the message. The screen starts without rows,
  // so the conversion has to add row 0 itself.
  auto fault = qvbuild::convert_article_line(c.source, screen, 0);
  ASSERT_FALSE(fault) << *fault;
  ASSERT_EQ(screen.rows(), 1);
  for (const Cell& cell : c.cells) {
    EXPECT_EQ(screen.character(0, cell.column), cell.character) << "column " << cell.column;
    EXPECT_EQ(screen.attribute(0, cell.column), cell.attribute) << "column " << cell.column;
  }
  // The rest of the row must be plain even when the text ended in another colour.
  for (int column = c.filler_from; column < qvbuild::kColumns; ++column) {
    EXPECT_EQ(screen.character(0, column), ' ') << "column " << column;
    EXPECT_EQ(screen.attribute(0, column), 0x07) << "column " << column;
  }
}

// Marks take up no column: in "a{1E}b{0f}c" the letters land in columns 0, 1 and 2, and the hex
// digits may be in either case. A doubled brace prints one brace and opens no mark, so "{{0A}"
// shows as the four characters {0A}. The box and accent case gives one cell per character although
// each takes two or three bytes of UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Markup, ArticleLine,
    testing::Values(
        LineCase{"plain_text_starts_light_grey", "Hi", {{0, 'H', 0x07}, {1, 'i', 0x07}}, 2},
        LineCase{"mark_colours_what_follows", "a{1E}b{0f}c", {{0, 'a', 0x07}, {1, 'b', 0x1E}, {2, 'c', 0x0F}}, 3},
        LineCase{"mark_at_the_end_changes_nothing_shown", "x{4F}", {{0, 'x', 0x07}}, 1},
        LineCase{
            "double_brace_is_a_brace", "{{0A}", {{0, '{', 0x07}, {1, '0', 0x07}, {2, 'A', 0x07}, {3, '}', 0x07}}, 4},
        LineCase{"closing_brace_alone_is_text", "}", {{0, '}', 0x07}}, 1},
        LineCase{"filler_after_colour_is_plain", "{1F}ab", {{1, 'b', 0x1F}}, 2},
        LineCase{"box_drawing_and_accents_map",
                 "\u2554\u2550\u00E9\u2591\u2192",
                 {{0, 0xC9, 7}, {1, 0xCD, 7}, {2, 0x82, 7}, {3, 0xB0, 7}, {4, 0x1A, 7}},
                 5},
        LineCase{"eighty_characters_fit", std::string(80, 'x'), {{79, 'x', 0x07}}, 80},
        LineCase{
            "marks_do_not_count_towards_the_width", "{0E}" + std::string(80, 'y') + "{07}", {{79, 'y', 0x0E}}, 80}),
    [](const testing::TestParamInfo<LineCase>& case_info) { return case_info.param.name; });

// message_part may stand anywhere in the message, so the wording around it is free to change.
struct FaultCase {
  const char* name;
  std::string source;
  const char* message_part;
};

class ArticleLineFault : public testing::TestWithParam<FaultCase> {};

TEST_P(ArticleLineFault, IsReported) {
  const FaultCase& c = GetParam();
  ScreenText screen;
  auto fault = qvbuild::convert_article_line(c.source, screen, 0);
  ASSERT_TRUE(fault);
  EXPECT_NE(fault->find(c.message_part), std::string::npos) << *fault;
}

// The last case differs from no_cp437_code: U+2555 does have a code in page 437, B8h, but is
// refused all the same, whereas U+2019 has none. The 81 characters are one more than the longest
// line accepted in the cases above.
INSTANTIATE_TEST_SUITE_P(Markup, ArticleLineFault,
                         testing::Values(FaultCase{"one_hex_digit", "{7}x", "bad colour mark"},
                                         FaultCase{"not_hex", "{G0}x", "bad colour mark"},
                                         FaultCase{"unclosed", "{07x", "bad colour mark"},
                                         FaultCase{"brace_at_the_end", "abc{", "bad colour mark"},
                                         FaultCase{"tab", "a\tb", "tab"},
                                         FaultCase{"no_cp437_code", "it\u2019s", "U+2019"},
                                         FaultCase{"malformed_utf8", "a\xC3", "malformed UTF-8"},
                                         FaultCase{"eighty_one_characters", std::string(81, 'x'), "longer than 80"},
                                         FaultCase{"position_bar_code", "\u2555", "position-bar piece"}),
                         [](const testing::TestParamInfo<FaultCase>& case_info) { return case_info.param.name; });

// Conversion goes on after a fault, so both bad lines are reported in one run, and they still
// count as rows: four lines give four rows. The mixed CR LF and LF line ends must not disturb the
// line numbers.
TEST(ArticleSource, FaultsNameTheFileAndLine) {
  qvbuild::Problems problems;
  const std::string text = "fine\r\n{zz}bad\nfine\n\tbad\n";
  ScreenText screen = qvbuild::convert_article(text, "articles/a.txt", problems);
  ASSERT_EQ(problems.messages().size(), 2u);
  EXPECT_EQ(problems.messages()[0].rfind("articles/a.txt:2: ", 0), 0u) << problems.messages()[0];
  EXPECT_EQ(problems.messages()[1].rfind("articles/a.txt:4: ", 0), 0u) << problems.messages()[1];
  EXPECT_EQ(screen.rows(), 4);
}

// A line end closes a line and does not open a new one, so "a" and "a\n" both have one row and
// "a\n\n" has two. The last case starts with a UTF-8 byte order mark, which must not take up a
// cell: the a is still expected in column 0. Its literal is split because the a would otherwise be
// read as part of the hex escape.
TEST(ArticleSource, LinesCountWithOrWithoutAFinalLineEnd) {
  struct Case {
    std::string text;
    int rows;
  } cases[] = {{"", 0},
               {"a", 1},
               {"a\n", 1},
               {"a\n\n", 2},
               {"\xEF\xBB\xBF"
                "a\r\nb\r\n",
                2}};
  for (const Case& c : cases) {
    qvbuild::Problems problems;
    ScreenText screen = qvbuild::convert_article(c.text, "x.txt", problems);
    EXPECT_FALSE(problems.any());
    EXPECT_EQ(screen.rows(), c.rows) << testing::PrintToString(c.text);
    // The empty text has no row to read from.
    if (c.rows > 0) {
      EXPECT_EQ(screen.character(0, 0), 'a');
    }
  }
}

}  // namespace
