// The catalogue source: the fields the magazine lets an issue choose, the
// ones it fixes, and the faults reported with their line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/qvbuild/catalogue.h"
#include "tools/qvbuild/issue.h"

namespace {

// A whole, valid catalogue.txt; the tests replace single lines in it.
std::string valid_catalogue() {
  std::ostringstream text;
  text << "# test issue\n\nissue | 3 | Marrowind | March 1996\n";
  for (int i = 0; i < qvbuild::kArticleCount; ++i) {
    // Article 0 has a fixed title, and any other text there is a fault, as the case
    // fixed_title_changed shows.
    text << "article | " << i << " | " << (i == 0 ? "Welcome/Credits" : "Article " + std::to_string(i))
         << " | Author | articles/a" << i << ".txt | A" << i << ".TXT\n";
  }
  for (int i = 0; i < qvbuild::kArtPieces; ++i)
    text << "art | " << i << " | Piece " << i << " | Artist | art/p" << i << ".ans\n";
  return text.str();
}

// The catalogue with line `line` (counted from 1) replaced, or removed if empty.
std::string with_line(int line, const std::string& replacement) {
  // Copies the text line by line and swaps or drops the one asked for. Dropping a line moves the
  // later ones up by one, so expected line numbers hold only for replacements.
  std::istringstream in(valid_catalogue());
  std::string out, text;
  for (int n = 1; std::getline(in, text); ++n) {
    if (n != line)
      out += text + "\n";
    else if (!replacement.empty())
      out += replacement + "\n";
  }
  return out;
}

constexpr int kIssueLine = 3;
constexpr int kArticle0Line = 4;
constexpr int kArticle5Line = 9;
constexpr int kArt2Line = 18;

// The source is UTF-8 but the parsed fields hold one code page 437 byte per character: the
// accented e becomes 82h, the vertical bar B3h and the e with two dots 89h. That bar is a
// box-drawing character, not the field separator, so it stays part of the title.
TEST(Catalogue, ValidSourceIsReadAsCp437) {
  qvbuild::Problems problems;
  std::string text =
      with_line(kArticle5Line, "article | 5 | Caf\u00e9 \u2502 Review | Zo\u00eb | articles/a5.txt | A5.TXT");
  qvbuild::Catalogue catalogue = qvbuild::parse_catalogue(text, "catalogue.txt", problems);
  ASSERT_FALSE(problems.any()) << problems.messages().front();
  EXPECT_EQ(catalogue.issue_number, 3);
  EXPECT_EQ(catalogue.articles[5].title, "Caf\x82 \xB3 Review");
  EXPECT_EQ(catalogue.articles[5].author, "Zo\x89");
  EXPECT_EQ(catalogue.art[3].source, "art/p3.ans");
  EXPECT_EQ(qvbuild::issue_banner(catalogue), "Quiverlight Issue 3 - Marrowind - March 1996");
}

TEST(Catalogue, WidthsCountScreenCharactersNotBytes) {
  // 39 accented letters are 78 bytes of UTF-8 but fill 39 cells.
  std::string title;
  for (int i = 0; i < 39; ++i) title += "\u00e9";
  qvbuild::Problems problems;
  // 39 is the widest title accepted; the case title_of_40 below shows that one more is a fault.
  qvbuild::parse_catalogue(with_line(kArticle5Line, "article | 5 | " + title + " | A | articles/a5.txt | A5.TXT"),
                           "catalogue.txt", problems);
  EXPECT_FALSE(problems.any());
}

// An empty replacement together with a line number removes that line.
struct FaultCase {
  const char* name;
  int line;  // line to replace (0: none)
  std::string replacement;
  const char* expected;  // the start of the message, file and line included
};

// Each case spoils one thing in an otherwise valid catalogue, so the fault found can be put down
// to that change.
class CatalogueFault : public testing::TestWithParam<FaultCase> {};

TEST_P(CatalogueFault, IsReportedWithItsLine) {
  const FaultCase& c = GetParam();
  qvbuild::Problems problems;
  qvbuild::parse_catalogue(c.line ? with_line(c.line, c.replacement) : valid_catalogue() + c.replacement,
                           "catalogue.txt", problems);
  ASSERT_TRUE(problems.any());
  bool found = false;
  // One bad line can lead to several messages, so it is enough that one of them contains the
  // expected text, at whatever position.
  for (const std::string& message : problems.messages()) found = found || message.find(c.expected) != std::string::npos;
  EXPECT_TRUE(found) << "expected \"" << c.expected << "\", got \"" << problems.messages()[0] << "\"";
}

// Messages about something absent carry the file name without a line number, since there is no
// line to point to. The save names con.txt and a0.txt are in lower case on purpose: the device
// check and the comparison with A0.TXT must ignore case. The banner case adds up to 22 + 40 + 3 +
// 20 = 85 characters, though neither field is that long by itself.
INSTANTIATE_TEST_SUITE_P(
    Fields, CatalogueFault,
    testing::Values(
        FaultCase{"title_of_40", kArticle5Line,
                  "article | 5 | " + std::string(40, 't') + " | A | articles/a5.txt | A5.TXT",
                  "catalogue.txt:9: title"},
        FaultCase{"author_of_15", kArticle5Line,
                  "article | 5 | T | " + std::string(15, 'a') + " | articles/a5.txt | A5.TXT",
                  "catalogue.txt:9: author"},
        FaultCase{"art_artist_of_30", kArt2Line, "art | 2 | T | " + std::string(30, 'a') + " | art/p2.ans",
                  "catalogue.txt:18: artist"},
        FaultCase{"no_cp437_code", kArticle5Line, "article | 5 | It\u2019s | A | articles/a5.txt | A5.TXT", "U+2019"},
        FaultCase{"missing_article", kArticle5Line, "", "catalogue.txt: article 5 is missing"},
        FaultCase{"missing_art", kArt2Line, "", "catalogue.txt: art piece 2 is missing"},
        FaultCase{"missing_issue_line", kIssueLine, "", "no issue line"},
        FaultCase{"article_twice", 0, "article | 5 | T | A | articles/x.txt | X.TXT\n", "article 5 is listed twice"},
        FaultCase{"index_out_of_range", kArticle5Line, "article | 12 | T | A | articles/a5.txt | A5.TXT",
                  "catalogue.txt:9: article index"},
        FaultCase{"wrong_field_count", kArticle5Line, "article | 5 | T | A | articles/a5.txt",
                  "catalogue.txt:9: article line has 5 fields"},
        FaultCase{"unknown_kind", 0, "music | 1\n", "unknown line kind"},
        FaultCase{"fixed_title_changed", kArticle0Line, "article | 0 | Hello | A | articles/a0.txt | A0.TXT",
                  "must be titled \"Welcome/Credits\""},
        FaultCase{"banner_too_long", kIssueLine, "issue | 3 | " + std::string(40, 'M') + " | " + std::string(20, 'D'),
                  "banner"},
        FaultCase{"bad_issue_number", kIssueLine, "issue | three | Marrowind | March 1996", "issue number"},
        FaultCase{"path_leaves_the_issue", kArticle5Line, "article | 5 | T | A | ../secret.txt | A5.TXT",
                  "inside the issue directory"},
        FaultCase{"absolute_path", kArticle5Line, "article | 5 | T | A | /etc/passwd | A5.TXT", "relative"},
        FaultCase{"save_name_too_long", kArticle5Line, "article | 5 | T | A | articles/a5.txt | TOOLONGNAME.TXT",
                  "1 to 8 characters"},
        FaultCase{"save_name_with_path", kArticle5Line, "article | 5 | T | A | articles/a5.txt | A\\B.TXT",
                  "not allowed"},
        FaultCase{"save_name_is_a_device", kArticle5Line, "article | 5 | T | A | articles/a5.txt | con.txt",
                  "DOS device"},
        FaultCase{"save_name_shared", kArticle5Line, "article | 5 | T | A | articles/a5.txt | a0.txt",
                  "used by another article"}),
    [](const testing::TestParamInfo<FaultCase>& case_info) { return case_info.param.name; });

// A small issue on disk, built end to end.
class IssueBuild : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so the tests of this fixture do not share a folder.
    root_ = std::filesystem::temp_directory_path() /
            ("qvbuild_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left, since some tests check that a
    // file does not exist.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "issue/articles");
    std::filesystem::create_directories(root_ / "issue/art");
    write("issue/catalogue.txt", valid_catalogue());
    // The number of lines per article is fixed, and a build with any other count fails, so the
    // sources are made to measure.
    for (int i = 0; i < qvbuild::kArticleCount; ++i) write_article(i, qvbuild::kFixedArticles[i].line_count);
    for (int i = 0; i < qvbuild::kArtPieces; ++i) {
      std::string art;
      // The line end after the last row adds no row of its own, so the picture has exactly the
      // required count.
      for (int r = 0; r < qvbuild::kArtLineCounts[i]; ++r) art += "\x1b[1;34mrow " + std::to_string(r) + "\r\n";
      write("issue/art/p" + std::to_string(i) + ".ans", art);
    }
    paths_.issue_dir = (root_ / "issue").string();
    // Images and font are read from the source tree; the issue and everything the build writes
    // stay under the temporary folder.
    paths_.images_dir = std::string(QV_SOURCE_DIR) + "/data/images";
    paths_.font_path = std::string(QV_SOURCE_DIR) + "/data/font/screen_font.txt";
    paths_.generated_dir = (root_ / "generated").string();
    paths_.data_dir = (root_ / "out").string();
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& relative, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a build reads it. Binary mode keeps the line ends as given.
    std::ofstream(root_ / relative, std::ios::binary) << text;
  }
  // Also called by tests after SetUp, to overwrite an article with one of the wrong length.
  void write_article(int index, int lines) {
    std::string text;
    for (int r = 0; r < lines; ++r) text += "{0B}line " + std::to_string(r) + "\n";
    write("issue/articles/a" + std::to_string(index) + ".txt", text);
  }
  // A file that cannot be opened reads as an empty string, so a missing output shows up as a wrong
  // size or a text not found.
  std::string read(const std::string& relative) {
    std::ifstream in(root_ / relative, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::filesystem::path root_;
  qvbuild::BuildPaths paths_;
};

TEST_F(IssueBuild, WritesTheDataFilesInCatalogueOrder) {
  std::ostringstream log, errors;
  ASSERT_EQ(qvbuild::build_issue(paths_, log, errors), 0) << errors.str();
  const std::string articles = read("out/articles.dat");
  const std::string art = read("out/art.dat");
  // A row is 80 cells of two bytes, character then attribute, 160 bytes in all. The sizes
  // therefore stand for 1312 article lines and 544 art rows.
  ASSERT_EQ(articles.size(), 209920u);
  ASSERT_EQ(art.size(), 87040u);
  // Article 11 starts after 1,226 lines; its first line is "line 0" in 0Bh.
  EXPECT_EQ(articles.substr(196160, 4), std::string("l\x0Bi\x0B", 4));
  EXPECT_EQ(articles[196160 + 10], '0');
  EXPECT_EQ(static_cast<uint8_t>(art[0]), 'r');
  // Bold plus ANSI blue is VGA blue, 1, with the bright bit, 8.
  EXPECT_EQ(static_cast<uint8_t>(art[1]), 0x09);
  const std::string catalogue = read("generated/issue_catalogue.cpp");
  EXPECT_NE(catalogue.find("\"Quiverlight Issue 3 - Marrowind - March 1996\""), std::string::npos);
  EXPECT_NE(catalogue.find("\"Quit to Main\""), std::string::npos);
  // The counterpart of the last test: an issue with its own catalogue must not carry the mark.
  EXPECT_EQ(catalogue.find("PLACEHOLDER"), std::string::npos);
}

TEST_F(IssueBuild, WrongLineCountNamesTheSourceAndWritesNothing) {
  // One line short of the 251 that article 7 must have.
  write_article(7, 250);
  std::ostringstream log, errors;
  EXPECT_EQ(qvbuild::build_issue(paths_, log, errors), 1);
  EXPECT_NE(errors.str().find("a7.txt: has 250 lines; article 7 must have exactly 251"), std::string::npos)
      << errors.str();
  // One file from each output folder stands for the rest: a fault in a single article must keep
  // both the data and the generated sources from being written.
  EXPECT_FALSE(std::filesystem::exists(root_ / "out/articles.dat"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "generated/issue_builtin.cpp"));
}

TEST_F(IssueBuild, WrongArtRowsAndMissingSourcesAreFaults) {
  // Two unrelated faults at once: the build must report both in one run and not stop at the first.
  write("issue/art/p1.ans", "too short\r\n");
  std::filesystem::remove(root_ / "issue/articles/a3.txt");
  std::ostringstream log, errors;
  EXPECT_EQ(qvbuild::build_issue(paths_, log, errors), 1);
  EXPECT_NE(errors.str().find("p1.ans: has 1 rows; art piece 1 must have exactly 114"), std::string::npos)
      << errors.str();
  EXPECT_NE(errors.str().find("catalogue.txt:7: cannot read article source"), std::string::npos) << errors.str();
}

TEST_F(IssueBuild, WithoutACatalogueThePlaceholderIssueIsBuiltAndMarked) {
  std::filesystem::remove(root_ / "issue/catalogue.txt");
  std::ostringstream log, errors;
  ASSERT_EQ(qvbuild::build_issue(paths_, log, errors), 0) << errors.str();
  EXPECT_NE(log.str().find("PLACEHOLDER"), std::string::npos);
  EXPECT_EQ(read("out/articles.dat").size(), 209920u);
  EXPECT_EQ(read("out/art.dat").size(), 87040u);
  EXPECT_NE(read("generated/issue_catalogue.cpp").find("PLACEHOLDER"), std::string::npos);
}

}  // namespace
