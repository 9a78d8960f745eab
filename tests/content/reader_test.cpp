// The article reader on the virtual PC: which lines each key brings into
// view, how many views a page move draws, short files, and the save key.
#include <gtest/gtest.h>

#include "content/catalogue.h"
#include "content/reader.h"
#include "shell/shell.h"
#include "tests/shell/issue_fixture.h"
#include "tests/support/dos_faults.h"

using namespace issue_fixture;

namespace {

// Opens articles from the main menu by key script and compares the 15 lines in view, screen rows 5
// to 19, with the text expected from a given top line. The helpers write the script up to the
// opened article; the tests append keys and captures and read those back after the run. The save
// tests also compare the files left in the run's directory, the last of them killing the program
// at each change of a save in turn.
const std::string kToMenu = "idle\nkey Space\nidle\n";

// Gives only the key names, each after a blank: downs(2) is " Down Down". The caller writes "key"
// in front and the idle line behind.
std::string downs(int count, const char* key = "Down") {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += std::string(" ") + key;
  return keys;
}

// Opens article `index` from the menu.
std::string open_article(int index) {
  std::string script = kToMenu;
  if (index > 0) script += "key" + downs(index) + "\nidle\n";
  return script + "key Enter\nidle\n";
}

void expect_view(const std::string& screen, int article, int top) {
  for (int row = 5; row < 20; ++row)
    EXPECT_EQ(article_text(article, top + row - 5), text_row(screen, row)) << "row " << row;
}

TEST(Reader, KeysMoveTheViewAndPageMovesDrawOneViewPerLine) {
  struct Case {
    const char* name;
    std::string keys;  // script lines after the article opened
    int top;
    uint32_t views;  // counting the one drawn on opening
  };
  // A last top of 52 means 52 + 15 = 67 lines in article 0. A page move draws one view for each
  // line passed and one more: 15 lines make 16 views, the last move from 45 to 52 makes 8, and one
  // that cannot move makes 1. A Down draws a view even when it cannot move, so 60 of them add 60.
  const Case cases[] = {
      {"Up on the first line redraws", "key Up\nidle\n", 0, 2},
      {"Page Down from 0", "key PgDn\nidle\n", 15, 1 + 16},
      {"Page Down stops at 52", "key PgDn\nidle\nkey PgDn\nidle\nkey PgDn\nidle\nkey PgDn\nidle\n", 52, 1 + 3 * 16 + 8},
      {"Page Down at the end draws once",
       "key PgDn\nidle\nkey PgDn\nidle\nkey PgDn\nidle\nkey PgDn\nidle\nkey PgDn\nidle\n", 52, 1 + 3 * 16 + 8 + 1},
      {"Page Up from 5", "key" + downs(5) + "\nidle\nkey PgUp\nidle\n", 0, 1 + 5 + 6},
      {"Page Up at the top draws once", "key PgUp\nidle\n", 0, 2},
      {"Down stops at the last top line", "key" + downs(60) + "\nidle\n", 52, 1 + 60},
      {"keys typed into an animation are dropped", "key PgDn Down Down\nidle\n", 15, 1 + 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IssueDir dir;
    MagazineRun run = run_in(dir, open_article(0) + c.keys + "screen view.txt\nscreen view.bin\n");
    expect_view(run.screens.at("view.txt"), 0, c.top);
    EXPECT_EQ(c.views, article_views_drawn);
  }
}

TEST(Reader, PositionBarEmptyAtTheTopFullAtTheEnd) {
  IssueDir dir;
  // 52 Downs reach the last top line. The bar is the ten cells from column 68 on row 22; attribute
  // 0 is black on black, so nothing of it shows at the top.
  MagazineRun run = run_in(dir, open_article(0) + "screen top.bin\nkey" + downs(52) + "\nidle\nscreen end.bin\n");
  for (int column = 68; column < 78; ++column) {
    EXPECT_EQ(0, cell_attr(run.screens.at("top.bin"), column, 22)) << column;
    EXPECT_EQ(0xC0, cell_char(run.screens.at("end.bin"), column, 22)) << column;
  }
}

TEST(Reader, EachArticleIsFoundAfterTheOnesBeforeIt) {
  for (int article : {0, 7, 11}) {
    SCOPED_TRACE(article);
    IssueDir dir;
    MagazineRun run = run_in(dir, open_article(article) + "screen view.txt\nscreen view.bin\n");
    expect_view(run.screens.at("view.txt"), article, 0);
    std::string title = article_titles[article];
    EXPECT_EQ(title, cells_text(run.screens.at("view.bin"), 1, 22, title.size()));
  }
}

TEST(Reader, EnterLeavesLikeEscAndReopeningShowsTheSameLines) {
  IssueDir dir;
  MagazineRun run = run_in(dir, open_article(3) +
                                    "key PgDn\nidle\nkey Enter\nidle\nscreen menu.txt\nkey Enter\nidle\n"
                                    "screen again.txt\n");
  EXPECT_EQ(3, run.status);
  EXPECT_EQ(std::string::npos, run.screens.at("menu.txt").find("Article 03"));
  expect_view(run.screens.at("again.txt"), 3, 0);
}

// A truncated file must not leave another article's lines in view.
TEST(Reader, LinesMissingFromAShortFileShowBlank) {
  IssueDir dir;
  std::string articles = synthetic_articles();
  int article_11_start = 0;
  for (int a = 0; a < 11; ++a) article_11_start += article_line_counts[a];
  int kept_lines = 70;  // of article 11's
  dir.write("articles.dat", articles.substr(0, size_t(article_11_start + kept_lines) * 160));
  int last_top = article_line_counts[11] - 15;
  // Article 0 is opened first so that another article's lines have been loaded and could turn up
  // in the missing rows.
  MagazineRun run = run_in(dir, open_article(0) + "key Esc\nidle\nkey" + downs(11) + "\nidle\nkey Enter\nidle\nkey" +
                                    downs(last_top) + "\nidle\nscreen end.bin\nscreen end.txt\n");
  const std::string& bin = run.screens.at("end.bin");
  for (int row = 5; row < 20; ++row) {
    int line = last_top + row - 5;
    if (line < kept_lines) {
      EXPECT_EQ(article_text(11, line), text_row(run.screens.at("end.txt"), row));
    } else {
      for (int column = 0; column < 80; ++column) {
        ASSERT_EQ(' ', cell_char(bin, column, row)) << "row " << row;
        ASSERT_EQ(0x07, cell_attr(bin, column, row)) << "row " << row;
      }
    }
  }
}

std::string expected_save(int article) {
  std::string bytes = std::string(issue_banner, strnlen(issue_banner, sizeof issue_banner)) + "\r\n";
  for (int l = 0; l < article_line_counts[article]; ++l) {
    std::string text = article_text(article, l);
    // Trailing blanks are part of the save: a line is 80 characters and CR LF, 82 bytes. The
    // subtraction is unsigned, so a text must not exceed 80.
    bytes += text + std::string(80 - text.size(), ' ') + "\r\n";
  }
  return bytes;
}

TEST(Reader, SaveWritesTheArticleAsTextAndSaysSo) {
  IssueDir dir;
  std::string name = article_save_names[0];
  dir.write(name, "an older save");
  // Page Down first sets the top to 15: the save must still hold the article from its first line,
  // and must leave the view where it was.
  MagazineRun run = run_in(dir, open_article(0) +
                                    "key PgDn\nidle\nkey S\nidle\nscreen saved.txt\nscreen saved.bin\n"
                                    "key Down\nidle\nscreen after.txt\nscreen after.bin\n");
  EXPECT_EQ(expected_save(0), read_file_bytes(dir.file(name)));
  std::string temp = name.substr(0, name.find('.')) + ".$$$";
  EXPECT_FALSE(dir.exists(temp));

  const std::string& saved = run.screens.at("saved.txt");
  std::string note = "Saved as " + name;
  EXPECT_EQ(note, cells_text(run.screens.at("saved.bin"), 1, 22, note.size()));
  expect_view(saved, 0, 15);
  // The next key brings the title back.
  std::string title = article_titles[0];
  // Padding the title to 40 columns also catches the tail of a longer note left behind it.
  EXPECT_EQ(title + std::string(40 - title.size(), ' '), cells_text(run.screens.at("after.bin"), 1, 22, 40));
  // The key that clears the note also does its own work: Down moves the top from 15 to 16.
  expect_view(run.screens.at("after.txt"), 0, 16);
}

TEST(Reader, SaveThatCannotWriteSaysSoAndKeepsTheOlderFile) {
  IssueDir dir;
  std::string name = article_save_names[0];
  dir.write(name, "an older save");
  // A directory where the file must be written makes every attempt fail.
  std::filesystem::create_directory(dir.file(name.substr(0, name.find('.')) + ".$$$"));
  MagazineRun run = run_in(dir, open_article(0) + "key s\nidle\nscreen failed.txt\nscreen failed.bin\n");
  std::string note = "Could not save " + name;
  EXPECT_EQ(note, cells_text(run.screens.at("failed.bin"), 1, 22, note.size()));
  EXPECT_EQ("an older save", read_file_bytes(dir.file(name)));
  expect_view(run.screens.at("failed.txt"), 0, 0);
}

// The program stopped (killed, the power gone) at any point of a save:
// under its name stands the older save or the new one, never nothing and
// never a part; at worst the older one stands beside it as NAME.BAK.
TEST(Reader, SaveCutShortAtAnyPointLeavesTheOlderOrTheNewSave) {
  std::string name = article_save_names[0];
  std::string base = name.substr(0, name.find('.'));
  const std::string older = "an older save";
  // n picks the change at which the run is killed; 0 lets the save finish and only counts its
  // changes into counted.
  auto save_killed_at = [&](int n, IssueDir& dir, std::shared_ptr<int> counted) {
    dir.write(name, older);
    // The kill counts from the key S on: the reader's own reads come first.
    return run_magazine({.key_script = open_article(0) + "key S\nidle\n", .directory = dir.path(), .program = [&] {
                           dos_faults::install(
                               [armed = std::make_shared<bool>(false), kill = dos_faults::kill_at(n, counted)](
                                   machine::Regs& r, const dos_faults::Dos& dos) {
                                 // The first create call, DOS function 3Ch, arms the kill; calls
                                 // before it pass through uncounted. The flag sits behind a shared
                                 // pointer so that copies of the hook share it.
                                 if (r.h.ah == 0x3C) *armed = true;
                                 if (*armed) return kill(r, dos);
                                 dos(r);
                               });
                           return magazine_main();
                         }});
  };
  auto counted = std::make_shared<int>(0);
  {
    IssueDir dir;
    save_killed_at(0, dir, counted);
    EXPECT_EQ(expected_save(0), read_file_bytes(dir.file(name)));
    EXPECT_FALSE(dir.exists(base + ".BAK"));
    EXPECT_FALSE(dir.exists(base + ".$$$"));
  }
  const int changes = *counted;
  // Without this, a count of 0 would skip the loop and pass with no kill tried.
  ASSERT_GT(changes, 4);
  for (int n = 1; n <= changes; ++n) {
    SCOPED_TRACE(testing::Message() << "killed at change " << n << " of " << changes);
    IssueDir dir;
    MagazineRun run = save_killed_at(n, dir, counted);
    EXPECT_EQ(143, run.status);
    std::string standing = read_file_bytes(dir.file(name));
    // The name may be missing only while the older save stands whole as .BAK; a file under the
    // name must equal one of the two saves byte for byte.
    if (dir.exists(name)) {
      EXPECT_TRUE(standing == older || standing == expected_save(0)) << standing.substr(0, 60);
    } else {
      EXPECT_EQ(older, read_file_bytes(dir.file(base + ".BAK"))) << "neither save stands";
    }
  }
}

}  // namespace
