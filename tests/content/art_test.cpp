// The art gallery on the virtual PC: its menu, the text viewer's two line
// modes and page moves, the help over 50 lines, and the picture path with
// a catalogue of the test's own.
#include <gtest/gtest.h>

#include <cstring>

#include "content/art.h"
#include "content/catalogue.h"
#include "data/builtin.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "platform/runtime.h"
#include "shell/shell.h"
#include "tests/shell/issue_fixture.h"

using namespace issue_fixture;

namespace {

// Drives the program with key scripts and checks what the screens then show. Small helpers write
// the scripts up to an opened piece; each test adds its own keys and "screen" lines, and reads
// those captures back by name from the finished run. The picture tests first swap in a catalogue
// of their own, which has to stay alive during the runs, and write an art.dat that matches it.
const std::string kToArtMenu =
    "idle\nkey Space\nidle\nkey Down Down Down Down Down Down Down Down Down Down Down Down\nidle\nkey Enter\nidle\n";

// All the keys go on one line with a single idle after them: repeat(3, "Down") gives "key Down
// Down Down", then "idle". A count of 0 would leave a bare "key" line, which open_piece avoids for
// the first piece.
std::string repeat(int count, const char* key) {
  std::string keys = "key";
  for (int i = 0; i < count; ++i) keys += std::string(" ") + key;
  return keys + "\nidle\n";
}

// Page moves drop keys typed ahead, so each one waits for the last.
std::string pages(int count, const char* key) {
  std::string keys;
  for (int i = 0; i < count; ++i) keys += std::string("key ") + key + "\nidle\n";
  return keys;
}

std::string open_piece(int index) {
  return kToArtMenu + (index > 0 ? repeat(index, "Down") : "") + "key Enter\nidle\n";
}

// The first line shown, and how many rows the screen has.
void expect_view(const std::string& screen, int piece, int first_line, int rows) {
  EXPECT_EQ(rows, text_rows(screen));
  EXPECT_EQ(art_text(piece, first_line), text_row(screen, 0));
  EXPECT_EQ(art_text(piece, first_line + rows - 1), text_row(screen, rows - 1));
}

TEST(ArtViewer, LineModesAndPageMovesOfA113LinePiece) {
  // The tops below hold for this length alone: the last full view starts at 113 - 25 = 88 in 25
  // lines and at 113 - 50 = 63 in 50 lines.
  ASSERT_EQ(113, art_line_counts[0]);
  struct Case {
    const char* name;
    std::string keys;
    int first_line, rows;
  };
  // Three Page Downs and 13 Downs make 3 * 25 + 13 = 88. Switching to 50 lines keeps 88 as the top
  // while the view is held at 63, so 25 Ups change nothing visible and the 26th shows 62. Page
  // Down there sets the top itself to 63, which the single Up after it proves by showing 62.
  const Case cases[] = {
      {"opens in 25 lines", "", 0, 25},
      {"Page Down in 25 lines", repeat(1, "PgDn"), 25, 25},
      {"Page Down in 50 lines", repeat(1, "+") + repeat(1, "PgDn"), 50, 50},
      {"second Page Down stops at 63", repeat(1, "+") + pages(2, "PgDn"), 63, 50},
      {"= acts like +", repeat(1, "=") + repeat(1, "PgDn"), 50, 50},
      {"+ in 50 lines does nothing", repeat(1, "+") + repeat(1, "PgDn") + repeat(1, "+"), 50, 50},
      {"- in 25 lines does nothing", repeat(1, "PgDn") + repeat(1, "-"), 25, 25},
      {"- goes back to 25 lines keeping top", repeat(1, "+") + repeat(1, "PgDn") + repeat(1, "-"), 50, 25},
      {"Page Up by a screen", repeat(1, "PgDn") + repeat(5, "Down") + repeat(1, "PgUp"), 5, 25},
      // top 88 in 50 lines: the view shows 63-112 and Up changes nothing
      // visible until top falls below 63.
      {"50 lines near the end", pages(3, "PgDn") + repeat(13, "Down") + repeat(1, "+"), 63, 50},
      {"Down there does nothing", pages(3, "PgDn") + repeat(13, "Down") + repeat(1, "+") + repeat(1, "Down"), 63, 50},
      {"Up there shows no change", pages(3, "PgDn") + repeat(13, "Down") + repeat(1, "+") + repeat(25, "Up"), 63, 50},
      {"until top is below 63", pages(3, "PgDn") + repeat(13, "Down") + repeat(1, "+") + repeat(26, "Up"), 62, 50},
      {"Page Down from 88 drops top to 63",
       pages(3, "PgDn") + repeat(13, "Down") + repeat(1, "+") + repeat(1, "PgDn") + repeat(1, "Up"), 62, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IssueDir dir;
    MagazineRun run = run_in(dir, open_piece(0) + c.keys + "screen view.txt\n");
    expect_view(run.screens.at("view.txt"), 0, c.first_line, c.rows);
  }
}

TEST(ArtViewer, LineModeCarriesOverToTheNextPiece) {
  IssueDir dir;
  MagazineRun run = run_in(dir, open_piece(0) + repeat(1, "+") + "key Esc\nidle\nscreen menu.txt\nscreen menu.bin\n" +
                                    repeat(1, "Down") + "key Enter\nidle\nscreen next.txt\n");
  // Back in the menu: 25 rows, the entry still highlighted.
  EXPECT_EQ(25, text_rows(run.screens.at("menu.txt")));
  EXPECT_EQ(15, cell_attr(run.screens.at("menu.bin"), 2, 5));
  expect_view(run.screens.at("next.txt"), 1, 0, 50);
}

TEST(ArtMenu, EnterOnQuitToMainAndEscReturnToTheMainMenu) {
  for (const std::string& leave : {repeat(4, "Down") + "key Enter\nidle\n", std::string("key Esc\nidle\n")}) {
    SCOPED_TRACE(leave);
    IssueDir dir;
    MagazineRun run = run_in(dir, kToArtMenu + leave + "screen menu.bin\n");
    // The program was still running when the script ended; one that quits by itself gives 0, as in
    // the quit key test.
    EXPECT_EQ(3, run.status);
    const std::string& menu = run.screens.at("menu.bin");
    EXPECT_EQ(11, cell_attr(menu, 20, 17)) << "main menu with the gallery entry highlighted";
  }
}

TEST(ArtViewer, EnterLeavesThePieceLikeEsc) {
  IssueDir dir;
  MagazineRun run = run_in(dir, open_piece(2) + "key Enter\nidle\nscreen menu.txt\n");
  EXPECT_NE(std::string::npos, text_row(run.screens.at("menu.txt"), 22).find("+/- 25/50 line mode"));
}

TEST(ArtViewer, HelpIn50LinesCoversRows12To24Only) {
  IssueDir dir;
  MagazineRun run =
      run_in(dir, open_piece(0) + repeat(1, "+") +
                      "screen before.bin\nkey F1\nidle\nscreen shown.bin\nkey Space\nidle\nscreen after.bin\n");
  const std::string& before = run.screens.at("before.bin");
  const std::string& shown = run.screens.at("shown.bin");
  // 50 rows of 80 cells, two bytes each. The offsets below rely on it: row 12 starts at byte 1920
  // and row 25 at byte 4000.
  ASSERT_EQ(8000u, shown.size());
  EXPECT_EQ(0, std::memcmp(shown.data() + 12 * 160, help_screen_image, sizeof help_screen_image));
  EXPECT_TRUE(shown.substr(25 * 160) == before.substr(25 * 160));
  EXPECT_TRUE(run.screens.at("after.bin") == before);
}

// A catalogue of the test's own: a text piece, a picture, a text piece.
class PictureCatalogue {
 public:
  // The catalogue tables are global pointers, aimed here at this object's own arrays. It must
  // therefore outlive each run that uses them, so the tests declare it first; the destructor puts
  // the old tables back for the tests that follow.
  PictureCatalogue() {
    saved_lines_ = art_line_table;
    saved_kinds_ = art_kind_table;
    art_line_table = lines_;
    art_kind_table = kinds_;
  }
  ~PictureCatalogue() {
    art_line_table = saved_lines_;
    art_kind_table = saved_kinds_;
  }
  static std::string picture() {
    std::string bytes(64000 + 768, '\0');
    // The row number is added to keep rows apart. 320 * 7 is 192 modulo 256, so without it row 4
    // would equal row 0; with it row 4 starts with 4 and row 0 with 0, and a picture shifted by
    // whole rows is noticed.
    for (int i = 0; i < 64000; ++i) bytes[i] = char((i * 7 + i / 320) & 0xFF);
    // Palette values stay within 0 to 63, the six bits a VGA colour register holds, so they can be
    // read back unchanged.
    for (int i = 0; i < 768; ++i) bytes[64000 + i] = char((i * 5) & 0x3F);
    return bytes;
  }
  static std::string art_file() { return synthetic_text_piece(0, 60) + picture() + synthetic_text_piece(2, 55); }

 private:
  // The picture counts as 400 lines: at 160 bytes each that is its 64000 pixels, without the 768
  // palette bytes. Order and lengths must agree with art_file.
  const int16_t lines_[4] = {60, 400, 55, 0};
  const uint8_t kinds_[4] = {1, 2, 1, 1};
  const int16_t* saved_lines_;
  const uint8_t* saved_kinds_;
};

TEST(ArtViewer, ShowsAPictureWithItsPaletteUntilEscOrEnter) {
  PictureCatalogue catalogue;
  for (const char* leave : {"Esc", "Enter"}) {
    SCOPED_TRACE(leave);
    IssueDir dir;
    dir.write("art.dat", PictureCatalogue::art_file());
    MagazineRun run = run_in(dir, open_piece(1) + "screen picture.bin\nkey ?\nidle\nscreen still.bin\nkey " + leave +
                                      "\nidle\nscreen menu.txt\n");
    EXPECT_TRUE(run.screens.at("picture.bin") == PictureCatalogue::picture()) << "pixels and palette";
    EXPECT_TRUE(run.screens.at("still.bin") == PictureCatalogue::picture()) << "no help over a picture";
    EXPECT_EQ(25, text_rows(run.screens.at("menu.txt")));
    EXPECT_NE(std::string::npos, text_row(run.screens.at("menu.txt"), 22).find("+/- 25/50 line mode"));
  }
}

TEST(ArtViewer, APieceAfterAPictureIsFoundPastItsPalette) {
  PictureCatalogue catalogue;
  IssueDir dir;
  dir.write("art.dat", PictureCatalogue::art_file());
  // Adding up line counts alone would stop 768 bytes short of this piece, and its first line would
  // not match.
  MagazineRun run = run_in(dir, open_piece(2) + "screen view.txt\n");
  expect_view(run.screens.at("view.txt"), 2, 0, 25);
}

// How the adapter was left when the key script ran out.
struct AdapterAtEnd {
  // The starting values are the opposite of what the test expects, so a record that was never
  // filled in cannot pass.
  bool seen = false;
  bool rom_font = true;
  bool cursor_visible = true;
  int rows = 0;
};

MagazineRun run_noting_adapter(const IssueDir& dir, const std::string& script, AdapterAtEnd& adapter) {
  auto program = [&adapter]() {
    // The script running out ends the program by an exception, and the adapter is read at that
    // moment. It is thrown again so that the run still ends with its usual status; a program that
    // returns normally leaves seen false.
    try {
      return magazine_main();
    } catch (const machine::MachineStop&) {
      machine::Vga& vga = platform::current_machine().vga();
      adapter.seen = true;
      adapter.rom_font = vga.rom_font_loaded();
      adapter.cursor_visible = vga.cursor_visible();
      adapter.rows = vga.text_rows();
      throw;
    }
  };
  return run_magazine({.key_script = script, .directory = dir.path(), .program = program});
}

// The viewer switches to the adapter's fonts (or to graphics); whichever
// way a piece is left, the menu comes back in the shell's font, 25 rows,
// cursor hidden.
TEST(ArtViewer, LeavingAPieceBringsBackTheShellsFontAndHidesTheCursor) {
  PictureCatalogue catalogue;
  struct Case {
    const char* name;
    std::string keys;
  };
  const Case cases[] = {
      {"text piece, 25 lines, Esc", open_piece(0) + "key Esc\nidle\n"},
      {"text piece, 50 lines, Enter", open_piece(0) + repeat(1, "+") + "key Enter\nidle\n"},
      {"picture, Esc", open_piece(1) + "key Esc\nidle\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IssueDir dir;
    dir.write("art.dat", PictureCatalogue::art_file());
    AdapterAtEnd adapter;
    MagazineRun run = run_noting_adapter(dir, c.keys + "screen menu.txt\n", adapter);
    EXPECT_EQ(3, run.status) << run.stderr_text;
    ASSERT_TRUE(adapter.seen);
    EXPECT_FALSE(adapter.rom_font);
    EXPECT_FALSE(adapter.cursor_visible);
    EXPECT_EQ(25, adapter.rows);
    EXPECT_NE(std::string::npos, text_row(run.screens.at("menu.txt"), 22).find("+/- 25/50 line mode"));
  }
}

TEST(ArtViewer, QuitKeyOverAPictureEndsTheProgram) {
  PictureCatalogue catalogue;
  for (const char* key : {"F10", "Alt+X"}) {
    SCOPED_TRACE(key);
    IssueDir dir;
    dir.write("art.dat", PictureCatalogue::art_file());
    MagazineRun run = run_in(dir, open_piece(1) + "key " + key + "\nidle\n");
    EXPECT_EQ(0, run.status) << run.stderr_text;
    // A run that ended in the picture mode would print no final screen.
    EXPECT_FALSE(run.stdout_text.empty());
  }
}

TEST(Screens, ArtViewMatchesTheGoldenFiles) {
  IssueDir dir;
  MagazineRun run =
      run_in(dir, kToArtMenu + "screen art_menu.txt\n" + repeat(1, "Enter") + repeat(1, "+") + "screen view50.bin\n");
  expect_golden("art_menu.txt", run.screens.at("art_menu.txt"));
  expect_golden("art_view_50_lines.bin", run.screens.at("view50.bin"));
}

}  // namespace
