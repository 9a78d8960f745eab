// The shell on the virtual PC: start-up, main menu, quit keys, help overlay,
// shutdown and the stops for missing data files, driven by key scripts.
#include <gtest/gtest.h>

#include <cstring>

#include "data/builtin.h"
#include "host/key_names.h"
#include "machine/keyboard.h"
#include "machine/machine.h"
#include "platform/platform.h"
#include "platform/runtime.h"
#include "shell/shell.h"
#include "tests/shell/issue_fixture.h"
#include "ui/help.h"
#include "ui/keys.h"
#include "ui/screen.h"

using namespace issue_fixture;

namespace {

// From the title screen to the main menu, waiting for it.
const std::string kToMenu = "idle\nkey Space\nidle\n";

// Copies count bytes out of the text screen at segment B800h. Offset and count are in bytes, two
// to a cell, so a row is 160, 25 rows are 4000 and 50 rows 8000. It reads the machine that is
// running, so call it from inside a program.
std::string video_bytes(uint16_t offset, uint16_t count) {
  std::string bytes(count, '\0');
  far_to_near(bytes.data(), MK_FP(0xB800, offset), count);
  return bytes;
}

// What the machine looks like once the program has ended.
struct EndState {
  // Stays false when the program neither returned nor threw ProgramExit, for example because the
  // script ran out first; the other fields then hold only their starting values.
  bool ended = false;
  std::string screen;  // rows 0-24
  // The starting 0xFF is no position the tests expect, so a cursor that was never read cannot pass
  // for one at column 0.
  uint8_t cursor_column = 0xFF, cursor_row = 0xFF;
  bool break_vector_restored = false;
};

// Runs the whole magazine and fills end from inside the machine, before the run is over. The
// program can leave in two ways, by returning from magazine_main or by a ProgramExit thrown from
// deeper down, and both pass through note_end. The lambdas hold end by reference, so it has to
// outlive the run.
MagazineRun run_to_end(const IssueDir& dir, const std::string& script, EndState& end) {
  auto program = [&end]() {
    // Interrupt 1Bh is the BIOS Ctrl-Break vector. It is read before magazine_main starts, so that
    // it can be compared with what the program leaves behind.
    FarPtr vector_at_start = read_vector(0x1B);
    auto note_end = [&] {
      end.ended = true;
      end.screen = video_bytes(0, 4000);
      // The BIOS keeps the cursor of page 0 at 40:50, column first and then row.
      end.cursor_column = peekb(MK_FP(0x40, 0x50));
      end.cursor_row = peekb(MK_FP(0x40, 0x51));
      end.break_vector_restored = read_vector(0x1B) == vector_at_start;
    };
    try {
      int code = magazine_main();
      note_end();
      return code;
    } catch (const machine::ProgramExit&) {
      note_end();
      // Thrown on, so that the runner still sees the exit and its status; swallowing it here would
      // turn it into a normal return.
      throw;
    }
  };
  return run_magazine({.key_script = script, .directory = dir.path(), .program = program});
}

// Checks what a proper shutdown leaves: the exit picture, blank rows 20 to 24, the cursor at the
// start of row 20 and the break vector put back. The ASSERT comes first because end.screen is
// empty when the program never ended, and memcmp would read past it. It leaves only this helper;
// the calling test goes on.
void expect_exit_screen(const EndState& end) {
  ASSERT_TRUE(end.ended);
  EXPECT_EQ(0, std::memcmp(end.screen.data(), exit_screen_image, sizeof exit_screen_image));
  for (int row = 20; row < 25; ++row)
    for (int column = 0; column < 80; ++column) EXPECT_EQ(' ', cell_char(end.screen, column, row));
  EXPECT_EQ(0, end.cursor_column);
  EXPECT_EQ(20, end.cursor_row);
  EXPECT_TRUE(end.break_vector_restored);
}

// Runs a piece of the screen layer on a fresh machine.
void on_machine(const std::function<void()>& body) {
  IssueDir dir(false, false);
  // The body takes the place of magazine_main as the program, so port, memory and clock calls in
  // it reach the virtual PC. Results come out through variables the body captures.
  MagazineRun run = run_magazine({.key_script = "", .directory = dir.path(), .program = [&] {
                                    body();
                                    return 0;
                                  }});
  ASSERT_EQ(0, run.status) << run.stderr_text;
}

// The expected values fit a bar of 80 steps, eight to a cell, rounded down. 5 of 13 gives 30:
// three full cells and 6 steps over, glyph 0xBD. 1 of 52 gives 1: no full cell and glyph 0xB8. 1
// of 10 gives exactly 8, one full cell with no partial one.
TEST(PositionBar, FillsTenCellsToOnePixel) {
  struct Case {
    int16_t position, maximum;
    int full_cells;
    uint8_t partial_glyph;  // 0: none
  };
  const Case cases[] = {
      {0, 13, 0, 0},    {5, 13, 3, 0xBD}, {13, 13, 10, 0},   {26, 52, 5, 0},
      {1, 52, 0, 0xB8}, {1, 10, 1, 0},    {51, 52, 9, 0xBD}, {0, 0, 10, 0},  // nothing to scroll: full
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << "/" << c.maximum);
    std::string row;
    on_machine([&] {
      // 0x55 is neither blank nor a bar glyph, so it shows which cells the call wrote: the caps
      // must keep it, and the empty part of the bar must lose it.
      far_fill(MK_FP(0xB800, 22 * 160), 0x55, 160);
      draw_position_bar(c.position, c.maximum, 67, 22);
      // Only screen row 22 is copied, so the cell readers below address it as row 0.
      row = video_bytes(22 * 160, 160);
    });
    // A failed run leaves row empty, since the ASSERT in on_machine returns only from there;
    // cell_char would then throw.
    ASSERT_EQ(160u, row.size());
    EXPECT_EQ(0x55, cell_char(row, 67, 0)) << "left cap overwritten";
    EXPECT_EQ(0x55, cell_char(row, 78, 0)) << "right cap overwritten";
    for (int i = 0; i < 10; ++i) {
      int column = 68 + i;
      if (i < c.full_cells) {
        EXPECT_EQ(0xC0, cell_char(row, column, 0)) << column;
        EXPECT_EQ(1, cell_attr(row, column, 0)) << column;
      } else if (i == c.full_cells && c.partial_glyph) {
        EXPECT_EQ(c.partial_glyph, cell_char(row, column, 0)) << column;
        EXPECT_EQ(1, cell_attr(row, column, 0)) << column;
      } else {
        EXPECT_EQ(' ', cell_char(row, column, 0)) << column;
        EXPECT_EQ(0, cell_attr(row, column, 0)) << column;
      }
    }
  }
}

TEST(DrawText, WritesAtMost127CellsAndRunsOnPastTheRow) {
  struct Case {
    size_t length;
    uint8_t column;
    size_t cells_written;
  };
  // With 100 characters from column 60, 20 cells fill the rest of row 3 and 80 go on through row
  // 4. Of 200 characters the last 73 are dropped.
  const Case cases[] = {{0, 10, 0}, {39, 1, 39}, {100, 60, 100}, {200, 0, 127}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    std::string screen;
    on_machine([&] {
      far_fill(MK_FP(0xB800, 0), 0, 4000);
      draw_text(c.column, 3, text.c_str(), 0x1F);
      screen = video_bytes(0, 4000);
    });
    // Byte offset of the first cell: row 3 and column 60 give 480 + 120 = 600.
    size_t first = 3 * 160 + c.column * 2;
    size_t written = 0;
    for (size_t i = 0; i < screen.size(); i += 2) {
      bool is_text = screen[i] == 'x' && uint8_t(screen[i + 1]) == 0x1F;
      if (is_text) {
        // Comparing the offset with the number of cells found so far catches a wrong start and a
        // gap alike.
        EXPECT_EQ(first + written * 2, i) << "cells must be consecutive from the start";
        ++written;
      } else {
        EXPECT_EQ(0, screen[i] | screen[i + 1]) << "stray write at " << i;
      }
    }
    EXPECT_EQ(c.cells_written, written);
  }
}

// Called during a retrace, the wait lets that one pass and returns as the
// next begins, so the animations never draw a frame late.
TEST(WaitRetrace, FromInsideARetraceReturnsAtTheStartOfTheNext) {
  double waited_frames = 0;
  bool in_retrace_after = false;
  on_machine([&] {
    machine::Machine& pc = platform::current_machine();
    // Bit 3 of port 3DAh is set during the vertical retrace. Spinning until it is set puts the
    // call below inside a retrace.
    while (!(inportb(0x3DA) & 0x08)) {
    }
    machine::Nanos start = pc.clock().now();
    wait_retrace();
    waited_frames = double(pc.clock().now() - start) / (1e9 / 70.09);
    in_retrace_after = (inportb(0x3DA) & 0x08) != 0;
  });
  EXPECT_TRUE(in_retrace_after);
  // Slightly under one frame is right, as the current retrace has already begun. A wait satisfied
  // by that retrace would return at about 0.
  EXPECT_GT(waited_frames, 0.8);
  EXPECT_LT(waited_frames, 1.05);
}

struct HelpResult {
  std::string before, after;
  double frames = 0;
  uint8_t quit = 0;
};

// Shows the help over a 50-row screen of marked cells with the closing key
// already typed, timing the overlay in frames of the 70 Hz display.
HelpResult run_help(const char* closing_key) {
  HelpResult result;
  on_machine([&] {
    // The letter repeats after 26 rows but the attribute is the row number, so all 50 rows differ:
    // rows 0 and 26 both show 'a', with attributes 0 and 26. A row restored to the wrong place is
    // noticed.
    for (uint16_t i = 0; i < 8000; i += 2) {
      pokeb(MK_FP(0xB800, i), uint8_t('a' + (i / 160) % 26));
      pokeb(MK_FP(0xB800, i + 1), uint8_t(i / 160));
    }
    result.before = video_bytes(0, 8000);
    machine::Machine& pc = platform::current_machine();
    // Typed before the overlay opens, so the measured time holds the slides and no wait for a key.
    // The name must be one parse_key_name knows, as the result is used unchecked.
    host::type_keystroke(pc.keyboard(), *host::parse_key_name(closing_key));
    machine::Nanos start = pc.clock().now();
    show_help(help_screen_image, kHelpLines, kHelpTopRow);
    result.frames = double(pc.clock().now() - start) / (1e9 / 70.09);
    result.after = video_bytes(0, 8000);
    // quit_requested is a global that outlives this machine. It is copied and then cleared, or a
    // later test would start with a quit pending.
    result.quit = quit_requested;
    quit_requested = 0;
  });
  return result;
}

TEST(HelpOverlay, AnyKeySlidesItOutAndRestoresEveryRow) {
  HelpResult help = run_help("Esc");
  EXPECT_TRUE(help.after == help.before) << "screen not restored";
  EXPECT_EQ(0, help.quit);
  // 13 frames in and 14 out, the first starting within one frame.
  EXPECT_GT(help.frames, 26.0);
  EXPECT_LT(help.frames, 27.5);
}

TEST(HelpOverlay, QuitKeyLeavesItStandingOverRows12To24Only) {
  HelpResult help = run_help("F10");
  EXPECT_EQ(1, help.quit);
  EXPECT_TRUE(help.after.substr(0, 12 * 160) == help.before.substr(0, 12 * 160));
  EXPECT_EQ(0, std::memcmp(help.after.data() + 12 * 160, help_screen_image, sizeof help_screen_image));
  EXPECT_TRUE(help.after.substr(25 * 160) == help.before.substr(25 * 160)) << "rows 25-49 touched";
  EXPECT_GT(help.frames, 12.0);
  // The slide-in alone, 13 frames with the first cut short by up to one. Sliding out as well would
  // take at least 26.
  EXPECT_LT(help.frames, 13.5);
}

TEST(MainMenu, EscEnterOnQuitAndQuitKeysEndThroughShutdown) {
  // Thirteen Downs lead from the first entry, on row 5, to the last, on row 18, which is Quit.
  const char* endings[] = {
      "key Esc",   "key Down Down Down Down Down Down Down Down Down Down Down Down Down\nidle\nkey Enter",
      "key F10",   "key Ctrl+Q",
      "key Alt+Q", "key Ctrl+X",
      "key Alt+X"};
  for (const char* ending : endings) {
    SCOPED_TRACE(ending);
    IssueDir dir;
    EndState end;
    MagazineRun run = run_to_end(dir, kToMenu + ending + "\nidle\n", end);
    EXPECT_EQ(0, run.status) << run.stderr_text;
    expect_exit_screen(end);
  }
}

TEST(MainMenu, PlainLettersQAndXDoNothing) {
  IssueDir dir;
  MagazineRun run = run_in(dir, kToMenu + "screen before.bin\ntype qxQX\nidle\nscreen after.bin\n");
  // Status 3 is what the run gives when the script is used up before the program ends.
  EXPECT_EQ(3, run.status) << "the program should still be running";
  // Only rows 0 to 21 are compared, because row 22 holds the position bar, which is first drawn
  // once the menu has handled a key.
  EXPECT_EQ(run.screens.at("before.bin").substr(0, 22 * 160), run.screens.at("after.bin").substr(0, 22 * 160));
}

// Every loop ends at once on each quit key and the program leaves through
// the main menu's shutdown.
TEST(QuitKeys, EndTheProgramFromEveryLoop) {
  const std::string art_menu =
      "key Down Down Down Down Down Down Down Down Down Down Down Down\nidle\nkey Enter\nidle\n";
  // Each script goes on from the main menu and has to stop inside the loop it names, since the
  // quit key is typed right after it.
  struct Place {
    const char* name;
    std::string script;
  };
  const Place places[] = {
      {"main menu", ""},
      {"reader", "key Enter\nidle\n"},
      {"help overlay", "key F1\nidle\n"},
      {"art menu", art_menu},
      {"art viewer, 25 lines", art_menu + "key Enter\nidle\n"},
      {"art viewer, 50 lines", art_menu + "key Enter\nidle\nkey +\nidle\n"},
      {"help over the art viewer", art_menu + "key Enter\nidle\nkey F1\nidle\n"},
  };
  const char* quit_keys[] = {"F10", "Ctrl+Q", "Alt+Q", "Ctrl+X", "Alt+X"};
  for (const Place& place : places) {
    for (const char* key : quit_keys) {
      SCOPED_TRACE(testing::Message() << place.name << ", " << key);
      IssueDir dir;
      EndState end;
      // A single key has to unwind all the loops that are open: over the art viewer that is the
      // overlay, the viewer, the art menu and the main menu.
      MagazineRun run = run_to_end(dir, kToMenu + place.script + "key " + key + "\nidle\n", end);
      EXPECT_EQ(0, run.status) << run.stderr_text;
      expect_exit_screen(end);
    }
  }
}

// DOS hands out an extended key (arrows, F1, PgDn) as two bytes. Where the
// program throws a key away (the key that dismisses the title, a key typed
// during a reader or gallery page move) it must take both, or DOS keeps
// reporting a key waiting and no loop reaches its exit test again. The keys
// are typed while the help overlay slides in, so they all wait when it is
// gone: Page Up at the top is a move of one step, which drops the arrow.
TEST(DroppedKeys, AnExtendedKeyIsTakenWholeAndEscStillEndsTheProgram) {
  const std::string art_piece =
      "key Down Down Down Down Down Down Down Down Down Down Down Down\nidle\nkey Enter\nidle\nkey Enter\nidle\n";
  struct Place {
    const char* name;
    std::string script;  // ends in the main menu with nothing dropped since
  };
  const Place places[] = {
      {"title screen, Down", "idle\nkey Down\nidle\n"},
      {"title screen, F1", "idle\nkey F1\nidle\n"},
      {"title screen, Alt+N", "idle\nkey Alt+N\nidle\n"},
      {"reader page move", kToMenu + "key Enter\nidle\nkey F1 Esc PgUp Down\nidle\nkey Esc\nidle\n"},
      {"art page move, 25 lines", kToMenu + art_piece + "key F1 Esc PgUp Right\nidle\nkey Esc\nidle\nkey Esc\nidle\n"},
      {"art page move, 50 lines",
       kToMenu + art_piece + "key +\nidle\nkey F1 Esc PgUp Up\nidle\nkey Esc\nidle\nkey Esc\nidle\n"},
  };
  for (const Place& place : places) {
    SCOPED_TRACE(place.name);
    IssueDir dir;
    EndState end;
    // This one Esc must end the program from the main menu, so a place whose script stops a level
    // too deep fails as well.
    MagazineRun run = run_to_end(dir, place.script + "key Esc\nidle\n", end);
    EXPECT_EQ(0, run.status) << "still running: " << run.stderr_text;
    expect_exit_screen(end);
  }
}

TEST(MainMenu, SelectionStopsAtBothEndsAndTheBarFollows) {
  IssueDir dir;
  std::string downs;
  // Thirteen steps reach the last entry; the other two push against the end, where a selection
  // that wrapped round would move to the top.
  for (int i = 0; i < 15; ++i) downs += " Down";
  MagazineRun run = run_in(dir, kToMenu + "key Up\nidle\nscreen top.bin\nkey" + downs + "\nidle\nscreen bottom.bin\n");
  const std::string& top = run.screens.at("top.bin");
  const std::string& bottom = run.screens.at("bottom.bin");
  // Highlighted titles are light cyan, the others light blue.
  EXPECT_EQ(11, cell_attr(top, 20, 5));
  EXPECT_EQ(9, cell_attr(top, 20, 6));
  EXPECT_EQ(0, cell_attr(top, 68, 22)) << "bar drawn empty after Up on the first entry";
  EXPECT_EQ(11, cell_attr(bottom, 20, 18));
  EXPECT_EQ(9, cell_attr(bottom, 20, 5));
  EXPECT_EQ(0xC0, cell_char(bottom, 77, 22)) << "bar full on the last entry";
}

TEST(MainMenu, TitleKeyIsDiscarded) {
  IssueDir dir;
  MagazineRun run = run_in(dir, "idle\nkey Down\nidle\nscreen menu.bin\n");
  const std::string& menu = run.screens.at("menu.bin");
  EXPECT_EQ(11, cell_attr(menu, 20, 5)) << "first entry should still be selected";
  EXPECT_EQ(9, cell_attr(menu, 20, 6));
  // Byte 136 of the row is column 68, and 20 bytes are the bar's ten cells.
  EXPECT_EQ(0, std::memcmp(menu.data() + 22 * 160 + 136, menu_background_image + 22 * 160 + 136, 20))
      << "no key handled, so no position bar yet";
}

TEST(MainMenu, HelpKeysOpenTheOverlayAndItsKeyIsConsumed) {
  for (const char* key : {"F1", "?", "H", "h"}) {
    SCOPED_TRACE(key);
    IssueDir dir;
    MagazineRun run = run_in(dir, kToMenu + "key Down\nidle\nscreen before.bin\nkey " + key +
                                      "\nidle\nscreen shown.bin\nkey Esc\nidle\nscreen after.bin\n");
    // Had Esc also reached the menu behind the overlay, the program would have ended with status
    // 0.
    EXPECT_EQ(3, run.status) << "Esc closes only the overlay";
    const std::string& shown = run.screens.at("shown.bin");
    EXPECT_EQ(0, std::memcmp(shown.data() + 12 * 160, help_screen_image, sizeof help_screen_image));
    EXPECT_EQ(run.screens.at("before.bin"), run.screens.at("after.bin"));
  }
  // The cursor keys' ASCII code is 0, never the letter H.
  IssueDir dir;
  // Up arrives as a 0 followed by scan code 48h, which is also the letter H. Taking that second
  // byte for a typed character would open the help.
  MagazineRun run = run_in(dir, kToMenu + "key Down Up\nidle\nscreen menu.bin\n");
  EXPECT_NE(0, std::memcmp(run.screens.at("menu.bin").data() + 12 * 160, help_screen_image, 160));
}

TEST(MainMenu, ComesBackFromAnArticleWithTheSameEntryHighlighted) {
  IssueDir dir;
  MagazineRun run = run_in(
      dir, kToMenu + "key Down Down\nidle\nscreen before.bin\nkey Enter\nidle\nkey Esc\nidle\nscreen after.bin\n");
  EXPECT_EQ(run.screens.at("before.bin"), run.screens.at("after.bin"));
  // Equal captures alone would also pass if both showed the wrong entry; two Downs from row 5 must
  // give row 7.
  EXPECT_EQ(11, cell_attr(run.screens.at("after.bin"), 20, 7));
}

TEST(MissingDataFile, StopsWithItsMessageAndExitCode1) {
  const std::string art_piece =
      "key Down Down Down Down Down Down Down Down Down Down Down Down\nidle\nkey Enter\nidle\nkey Enter\nidle\n";
  struct Case {
    bool articles, art;
    std::string script;
    const char* message;
  };
  // Each case leaves out just the file its script goes on to open, so the start and the menu still
  // work and the stop comes at that point.
  const Case cases[] = {
      {false, true, "key Enter\nidle\n", "ERROR: ARTICLES.DAT missing"},
      {true, false, art_piece, "ERROR: ART.DAT missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    IssueDir dir(c.articles, c.art);
    EndState end;
    MagazineRun run = run_to_end(dir, kToMenu + c.script, end);
    EXPECT_EQ(1, run.status) << run.stderr_text;
    EXPECT_NE(std::string::npos, run.stdout_text.find(c.message)) << run.stdout_text;
    // This also shows that the end was noted at all, as the flag is false until note_end runs.
    EXPECT_TRUE(end.break_vector_restored);
  }
}

TEST(Screens, MatchTheGoldenFiles) {
  IssueDir dir;
  // One run takes all the captures, so each key builds on the ones before: five Downs select entry
  // 5, Esc closes the help again, and only then does Enter reach the menu and open that article.
  // Changing an early step changes the later screens too.
  MagazineRun run = run_in(dir, kToMenu +
                                    "screen menu.txt\nscreen menu.bin\nkey Down Down Down Down Down\nidle\n"
                                    "screen menu5.bin\nkey F1\nidle\nscreen help.txt\nkey Esc\nidle\n"
                                    "key Enter\nidle\nkey PgDn\nidle\nscreen reader.txt\nscreen reader.bin\n");
  expect_golden("main_menu.txt", run.screens.at("menu.txt"));
  expect_golden("main_menu.bin", run.screens.at("menu.bin"));
  expect_golden("main_menu_entry5.bin", run.screens.at("menu5.bin"));
  expect_golden("help_over_menu.txt", run.screens.at("help.txt"));
  expect_golden("reader_article5_line15.txt", run.screens.at("reader.txt"));
  expect_golden("reader_article5_line15.bin", run.screens.at("reader.bin"));
}

}  // namespace
