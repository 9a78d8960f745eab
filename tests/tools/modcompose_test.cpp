// The module composer: the bytes the writer lays down, the score language and
// its mistakes, seamless sample loops, and the issue's tune read back by a
// reader written here from the file layout alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/modcompose/module.h"
#include "tools/modcompose/score.h"
#include "tools/modcompose/synth.h"

namespace {

using namespace std::string_literals;
using modcompose::Cell;
using modcompose::Module;
using modcompose::Pattern;
using modcompose::Sample;

// Tests the module composer at each stage: the writer's bytes, the checks on a module, the score
// language, the synthesis of samples, and the whole tune from score to file. The reader here,
// read_back, decodes a file by fixed offsets and shares only the Cell and Pattern types and the
// note constants with the composer, so a mistake in the writer is not mirrored when reading. The
// header's 16-bit numbers are stored high byte first, which is what word_at undoes; the caller has
// to make sure both bytes exist.
int word_at(const std::vector<uint8_t>& bytes, size_t at) { return bytes[at] << 8 | bytes[at + 1]; }

// A reader of the file as a player sees it: the pattern count comes from the
// highest order entry, the sample bytes follow the patterns.
struct ReadSample {
  // Lengths and loop points are already doubled from words to bytes. The finetune stays the raw
  // nibble from 0 to 15, so a finetune of -1 reads as 15.
  int length_bytes, finetune, volume, loop_start_bytes, loop_length_bytes;
  std::vector<int8_t> data;
};
struct ReadModule {
  std::string title, signature;
  int song_length = 0, restart_position = 0, pattern_count = 0;
  std::vector<int> order;
  std::vector<ReadSample> samples;
  std::vector<Pattern> patterns;
  // Zero when the patterns and samples account for the file to its last byte.
  size_t bytes_left_over = 0;
};

// Records a failure and returns an empty module when the header is incomplete. A file cut off
// later gives fewer patterns than pattern_count, or short sample data, so callers that index by
// the count must compare the two first.
ReadModule read_back(const std::vector<uint8_t>& bytes) {
  ReadModule m;
  EXPECT_GE(bytes.size(), 1084u);
  if (bytes.size() < 1084) return m;
  m.title.assign(bytes.begin(), bytes.begin() + 20);
  // The title ends at its first zero byte, or fills all 20 when there is none.
  m.title.resize(m.title.find('\0') == std::string::npos ? 20 : m.title.find('\0'));
  for (int i = 0; i < 31; ++i) {
    // The 31 sample headers take 30 bytes each from offset 20 and so end at 950, where the song
    // length stands. Within a header the first 22 bytes are the name.
    const size_t h = 20 + i * 30;
    m.samples.push_back({word_at(bytes, h + 22) * 2,
                         bytes[h + 24] & 15,
                         bytes[h + 25],
                         word_at(bytes, h + 26) * 2,
                         word_at(bytes, h + 28) * 2,
                         {}});
  }
  m.song_length = bytes[950];
  m.restart_position = bytes[951];
  int highest = 0;
  // The highest entry is looked for in all 128 places, also past the song length, because the
  // pattern count decides where the sample data begins. Only the entries within the song length go
  // into the order.
  for (int p = 0; p < 128; ++p) {
    if (p < m.song_length) m.order.push_back(bytes[952 + p]);
    highest = std::max<int>(highest, bytes[952 + p]);
  }
  m.signature.assign(bytes.begin() + 1080, bytes.begin() + 1084);
  m.pattern_count = highest + 1;
  size_t at = 1084;
  // A pattern is 64 rows of 4 cells of 4 bytes, 1024 in all. The inner loop moves the position on,
  // so it stands at the sample data when the patterns are done.
  for (int p = 0; p < m.pattern_count && at + 1024 <= bytes.size(); ++p) {
    Pattern pattern{};
    for (int r = 0; r < 64; ++r)
      for (int k = 0; k < 4; ++k, at += 4) {
        Cell& c = pattern[r][k];
        // The bytes 01 23 1C 40 give period 0x123, sample 1, command 0xC and parameter 0x40. The
        // sample number is split, its high half in the first byte and its low half in the third.
        c.period = static_cast<uint16_t>((bytes[at] & 0x0F) << 8 | bytes[at + 1]);
        c.sample = static_cast<uint8_t>((bytes[at] & 0xF0) | bytes[at + 2] >> 4);
        c.command = bytes[at + 2] & 0x0F;
        c.parameter = bytes[at + 3];
      }
    m.patterns.push_back(pattern);
  }
  for (ReadSample& s : m.samples) {
    // A length of one word or less counts as an empty sample, and the reading position does not
    // move for it.
    if (s.length_bytes <= 2) continue;
    for (int i = 0; i < s.length_bytes && at < bytes.size(); ++i) s.data.push_back(static_cast<int8_t>(bytes[at++]));
  }
  // Both loops above stop at the end of the file, so this subtraction cannot wrap below zero.
  m.bytes_left_over = bytes.size() - at;
  return m;
}

// A small module that passes check_module. The refusal cases each spoil one thing in it, so it has
// to stay valid for their messages to mean anything. Its loop of 200 bytes from 100 ends exactly
// at the sample's 300th byte.
Module two_pattern_fixture() {
  Module m;
  m.title = "Fixture";
  Sample looped;
  looped.name = "looped";
  looped.data.assign(300, 5);
  looped.finetune = -1;
  looped.volume = 40;
  looped.loop_start_bytes = 100;
  looped.loop_length_bytes = 200;
  Sample plain;
  plain.name = "plain";
  plain.data.assign(64, -3);
  m.samples = {looped, plain};
  m.patterns.resize(2);
  // These are the very first and very last cells of the pattern data, so a wrong row, channel or
  // pattern offset shows.
  m.patterns[0][0][0] = {0x123, 1, 0xC, 0x40};
  m.patterns[1][63][3] = {0x0D6, 2, 0xF, 0x78};
  // Naming pattern 1 twice makes the song length 3 while there are 2 patterns, so the two numbers
  // cannot be mixed up unnoticed.
  m.order = {0, 1, 1};
  m.restart_position = 1;
  return m;
}

TEST(ModuleWriter, LaysOutHeaderPatternsAndSamples) {
  const Module m = two_pattern_fixture();
  ASSERT_TRUE(modcompose::check_module(m).empty());
  const std::vector<uint8_t> bytes = modcompose::write_module(m);

  // An ASSERT, because everything after it reads at fixed offsets that rely on this size.
  ASSERT_EQ(bytes.size(), 1084u + 2 * 1024 + 300 + 64);
  // The s suffix keeps the zero byte in the string, so the padding after the title is compared
  // too.
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "Fixture\0"s);
  // Sample 1: length 150 words, finetune -1 as its low nibble, loop 50 + 100 words.
  EXPECT_EQ(word_at(bytes, 20 + 22), 150);
  EXPECT_EQ(bytes[20 + 24], 0x0F);
  EXPECT_EQ(bytes[20 + 25], 40);
  EXPECT_EQ(word_at(bytes, 20 + 26), 50);
  EXPECT_EQ(word_at(bytes, 20 + 28), 100);
  // Sample 2 has no loop: start 0, the customary one-word length.
  EXPECT_EQ(word_at(bytes, 50 + 22), 32);
  EXPECT_EQ(word_at(bytes, 50 + 26), 0);
  EXPECT_EQ(word_at(bytes, 50 + 28), 1);
  // Unused sample slots are all zero.
  EXPECT_TRUE(std::all_of(bytes.begin() + 80, bytes.begin() + 950, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(bytes[950], 3);
  EXPECT_EQ(bytes[951], 1);
  EXPECT_EQ(bytes[952], 0);
  EXPECT_EQ(bytes[953], 1);
  EXPECT_EQ(bytes[954], 1);
  // The unused order entries must be zero, since a reader that takes the highest entry would
  // otherwise count patterns that do not exist.
  EXPECT_TRUE(std::all_of(bytes.begin() + 955, bytes.begin() + 1080, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(std::string(bytes.begin() + 1080, bytes.begin() + 1084), "M.K.");
  // Cells: sample high nibble | period bits 11..8, period low byte, sample low nibble | command, parameter.
  const std::vector<uint8_t> first_cell(bytes.begin() + 1084, bytes.begin() + 1088);
  EXPECT_EQ(first_cell, (std::vector<uint8_t>{0x01, 0x23, 0x1C, 0x40}));
  // Pattern 1, row 63, channel 4: the offset comes to 3128, and the cell's 4 bytes end at 3132,
  // where the first sample begins.
  const size_t last_cell = 1084 + 1024 + 63 * 16 + 3 * 4;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + last_cell, bytes.begin() + last_cell + 4),
            (std::vector<uint8_t>{0x00, 0xD6, 0x2F, 0x78}));
  // Sample data is signed and follows the patterns without a gap, the second sample 300 bytes
  // after the first.
  EXPECT_EQ(static_cast<int8_t>(bytes[1084 + 2048]), 5);
  EXPECT_EQ(static_cast<int8_t>(bytes[1084 + 2048 + 300]), -3);

  const ReadModule back = read_back(bytes);
  EXPECT_EQ(back.pattern_count, 2);
  EXPECT_EQ(back.patterns[0][0][0], m.patterns[0][0][0]);
  EXPECT_EQ(back.patterns[1][63][3], m.patterns[1][63][3]);
  EXPECT_EQ(back.bytes_left_over, 0u);
}

TEST(ModuleWriter, CheckRefusesWhatAPlayerWouldMisread) {
  struct Case {
    const char* what;
    void (*spoil)(Module&);
    const char* message;
  };
  // The spoiled values lie just past a limit. A loop of 202 bytes from 100 ends at 302 in a sample
  // of 300, position 3 is one past the last of three, and sample 3 is asked for where there are
  // two.
  const Case cases[] = {
      {"a pattern after the highest order entry would be read as sample data",
       [](Module& m) {
         // With both entries 0 the highest one is 0, so read_back would count a single pattern and
         // take pattern 1 for sample data.
         m.order = {0, 0};
       },
       "every pattern must be named"},
      {"a one-word sample is taken as empty and its bytes skipped", [](Module& m) { m.samples[1].data.assign(2, 0); },
       "one-word"},
      {"odd sample length", [](Module& m) { m.samples[1].data.assign(63, 0); }, "odd length"},
      {"loop past the end", [](Module& m) { m.samples[0].loop_length_bytes = 202; }, "past the sample's end"},
      {"loop too short to play", [](Module& m) { m.samples[0].loop_length_bytes = 6; }, "shorter than 8"},
      {"restart beyond the order list", [](Module& m) { m.restart_position = 3; }, "restart position"},
      {"a sample number with no sample", [](Module& m) { m.patterns[0][5][2].sample = 3; }, "does not fit"},
      {"too long for 16-bit offsets", [](Module& m) { m.samples[1].data.assign(65536, 0); }, "65534"},
  };
  for (const Case& c : cases) {
    Module m = two_pattern_fixture();
    c.spoil(m);
    const std::vector<std::string> problems = modcompose::check_module(m);
    const bool found = std::any_of(problems.begin(), problems.end(),
                                   [&](const std::string& p) { return p.find(c.message) != std::string::npos; });
    EXPECT_TRUE(found) << c.what;
  }
}

const char* kInstruments =
    "instrument tone wave=sine length_ms=100\n"
    "instrument drum base=C-3 wave=none noise=1 length_ms=50\n";

modcompose::Composition compose(const std::string& body) {
  return modcompose::compose_score(std::string(kInstruments) + body, "test.txt", false);
}

// Every channel given has to add up to 64 rows. In pattern first, the phrase is 4 rows long and is
// played three times, and the 52 empty rows fill the rest.
TEST(Score, NoteLanguageFillsTheRows) {
  const modcompose::Composition c = compose(
      "tempo 120\n"
      "phrase up @tone C-2 D-2:3   # a comment\n"
      "pattern unused\n"
      "  1: .:64\n"
      "pattern second\n"
      "  1: (!drum .)*32\n"
      "pattern first\n"
      "  1: $up+12 $up*2 .:52\n"
      "  2: @tone A-1{037}:4 ^ E-3v20 .[A04] C#2:57\n"
      "  2: \n"
      "  3: @tone G-2:64[C10]{443}\n"
      "order first >second first\n");
  // front() is evaluated only when the assertion fails, and then the list is not empty.
  ASSERT_TRUE(c.problems.empty()) << c.problems.front();
  const Module& m = c.module;
  // Patterns are numbered by first use; the unused one is dropped.
  EXPECT_EQ(c.pattern_names, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(m.order, (std::vector<uint8_t>{0, 1, 0}));
  // The > stands before the second name in the order, so the song restarts at position 1.
  EXPECT_EQ(m.restart_position, 1);
  const Pattern& p = m.patterns[0];
  // $up+12 (C-3, D-3), then $up twice.
  const int expected_notes[][2] = {{0, 214}, {1, 190}, {4, 428}, {5, 381}, {8, 428}, {9, 381}};
  for (const auto& [row, period] : expected_notes) {
    EXPECT_EQ(p[row][0].period, period) << "row " << row;
    EXPECT_EQ(p[row][0].sample, 1) << "row " << row;
  }
  // Row 2 lies inside D-2:3, which strikes on row 1 and leaves the rows it lasts without a new
  // note.
  EXPECT_EQ(p[2][0].period, 0);
  // A held effect on every row; a cut, a volume and a one-row effect.
  for (int r = 0; r < 4; ++r)
    EXPECT_EQ(p[r][1], (Cell{static_cast<uint16_t>(r ? 0 : 508), static_cast<uint8_t>(r ? 0 : 1), 0, 0x37}));
  // The ^ is written as a volume command with 0, and v20 on the next row as the same command with
  // decimal 20.
  EXPECT_EQ(p[4][1], (Cell{0, 0, 0xC, 0}));
  EXPECT_EQ(p[5][1], (Cell{170, 1, 0xC, 20}));
  EXPECT_EQ(p[6][1], (Cell{0, 0, 0xA, 0x04}));
  EXPECT_EQ(p[7][1].period, 404);
  // The effect in square brackets takes row 0, and the held one in braces is still there on row
  // 63.
  EXPECT_EQ(p[0][2], (Cell{285, 1, 0xC, 0x10}));
  EXPECT_EQ(p[63][2], (Cell{0, 0, 0x4, 0x43}));
  // Drum hits sound at their base note, C-3.
  EXPECT_EQ(m.patterns[1][2][0], (Cell{214, 2, 0, 0}));
  // The group is a hit and an empty row repeated 32 times, so odd rows stay blank.
  EXPECT_EQ(m.patterns[1][3][0], Cell{});
  // The song's tempo goes on row 0 of the first position and of the restart
  // position, in the first free effect column.
  EXPECT_EQ(p[0][0], (Cell{214, 1, 0xF, 120}));
  EXPECT_EQ(m.patterns[1][0][0], (Cell{214, 2, 0xF, 120}));
  // Three positions of 64 rows at 6 ticks a row make 1152 ticks. At 120 BPM there are 120 * 2 / 5
  // = 48 ticks a second, so the song lasts 24 seconds.
  EXPECT_NEAR(modcompose::playing_time_s(m), 3 * 64 * 6 / 48.0, 1e-9);
}

TEST(Score, MistakesAreReportedWithTheirLine) {
  struct Case {
    const char* body;
    const char* message;
  };
  // The wrong row count is reported at the pattern's own line, 3, and the stray note at its
  // channel line, 4. The two phrases that call each other must end in a message and not in endless
  // recursion. The last case puts an effect on row 0 of all four channels, so the tempo has
  // nowhere to go.
  const Case cases[] = {
      {"pattern p\n  1: @tone C-2:63\norder >p\n", "test.txt:3: pattern 'p' channel 1 has 63 rows"},
      {"pattern p\n  1: C-2 .:63\norder >p\n", "test.txt:4: note 'C-2' before any '@instrument'"},
      {"pattern p\n  1: @piano C-2:64\norder >p\n", "unknown instrument 'piano'"},
      {"pattern p\n  1: @tone C-2v10[C20]:64\norder >p\n", "two effects on one row"},
      {"pattern p\n  1: @tone H-2:64\norder >p\n", "'H-2:64' is not a note"},
      {"phrase hi @tone A-4\npattern p\n  1: $hi+3 .:63\norder >p\n", "leaves C-1..B-4"},
      {"phrase a $b\nphrase b $a\npattern p\n  1: $a .:64\norder >p\n", "nest too deep"},
      {"pattern p\n  1: (@tone C-2:64\norder >p\n", "'(' without its ')'"},
      {"pattern p\n  1: .:64\norder >p >p\n", "two restart positions"},
      {"pattern p\n  1: .:64\norder q\n", "unknown pattern 'q'"},
      {"instrument pad wave=saw loop=yes noise=0.5\npattern p\n  1: .:64\norder >p\n",
       "noise and pitch sweeps cannot loop"},
      {"instrument pad wave=saw colour=red\npattern p\n  1: .:64\norder >p\n", "unknown instrument setting 'colour'"},
      {"instrument long wave=saw length_ms=9000\npattern p\n  1: .:64\norder >p\n", "longer than a sample can be"},
      {"tempo 250\npattern p\n  1: .:64\norder >p\n", "tempo wants one number from 76 to 202"},
      {"tempo 100\npattern p\n  1: .[100] .:63\n  2: .[100] .:63\n  3: .[100] .:63\n  4: .[100] .:63\norder >p\n",
       "needs a free effect column"},
  };
  for (const Case& c : cases) {
    const modcompose::Composition result = compose(c.body);
    const bool found = std::any_of(result.problems.begin(), result.problems.end(),
                                   [&](const std::string& p) { return p.find(c.message) != std::string::npos; });
    EXPECT_TRUE(found) << c.body << "\nwanted: " << c.message
                       << "\nfirst problem: " << (result.problems.empty() ? "(none)" : result.problems.front());
  }
}

TEST(Synthesis, LoopsAreWholeCyclesAndJoinWithoutAClick) {
  modcompose::InstrumentSettings settings;
  settings.name = "test";
  settings.wave = modcompose::Wave::sine;
  settings.pitch_hz = 220;
  settings.attack_ms = 5;
  settings.decay_ms = 50;
  settings.sustain = 0.6;
  settings.length_ms = 400;
  settings.loop = true;
  settings.loop_ms = 100;
  const Sample s = modcompose::render_instrument(settings);

  const int length = static_cast<int>(s.data.size());
  // Sizes and loop points are stored in words, so each has to be an even number of bytes.
  EXPECT_EQ(length % 2, 0);
  EXPECT_EQ(s.loop_start_bytes % 2, 0);
  // The loop runs to the end of the sample, so playback goes from the last byte straight to the
  // loop start.
  EXPECT_EQ(s.loop_start_bytes + s.loop_length_bytes, length);
  // 100 ms of 220 Hz at 8,363 samples a second: 22 cycles in about 836 bytes.
  EXPECT_NEAR(s.loop_length_bytes, 22 * 8363.0 / 220, 2);
  int rising_crossings = 0;
  int largest_step = 0;
  // Only steps inside the loop are measured here. The step over the seam is left out, so it can be
  // held against the largest ordinary one below.
  for (int i = s.loop_start_bytes + 1; i < length; ++i) {
    if (s.data[i - 1] < 0 && s.data[i] >= 0) ++rising_crossings;
    largest_step = std::max(largest_step, std::abs(s.data[i] - s.data[i - 1]));
  }
  // One crossing more or less is allowed, because the one at the seam may go uncounted.
  EXPECT_NEAR(rising_crossings, 22, 1);
  const int seam_step = std::abs(s.data[s.loop_start_bytes] - s.data[length - 1]);
  EXPECT_LE(seam_step, largest_step);
  // Normalised: the sample uses the 8-bit range.
  const auto [low, high] = std::minmax_element(s.data.begin(), s.data.end());
  // A signed byte reaches 127, and either the highest or the lowest value has to come to 120 at
  // least.
  EXPECT_GE(std::max(-*low, static_cast<int>(*high)), 120);
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(IssueTune, ComposesAndReadsBackAsAPlayableModule) {
  const std::string score = read_text(std::string(QV_SOURCE_DIR) + "/music/score.txt");
  // A file that cannot be opened reads as empty text and is caught here.
  ASSERT_FALSE(score.empty());
  const modcompose::Composition c = modcompose::compose_score(score, "score.txt");
  ASSERT_TRUE(c.problems.empty()) << c.problems.front();
  const std::vector<uint8_t> bytes = modcompose::write_module(c.module);
  EXPECT_LT(bytes.size(), 200u * 1024);

  const ReadModule m = read_back(bytes);
  EXPECT_EQ(m.signature, "M.K.");
  EXPECT_EQ(m.title, c.module.title);
  EXPECT_EQ(m.pattern_count, static_cast<int>(c.module.patterns.size()));
  EXPECT_EQ(m.bytes_left_over, 0u);
  // The loop below indexes the read patterns by the count from the order list, and the reader may
  // have found fewer in a short file.
  ASSERT_EQ(static_cast<int>(m.patterns.size()), m.pattern_count);
  for (int p = 0; p < m.pattern_count; ++p) EXPECT_EQ(m.patterns[p], c.module.patterns[p]) << "pattern " << p;

  // Every note is one of the player's periods and names a sample that sounds.
  std::set<int> periods;
  for (int i = 0; i < modcompose::kNoteCount; ++i) periods.insert(modcompose::note_period(i));
  for (const Pattern& pattern : m.patterns)
    for (const auto& row : pattern)
      for (const Cell& cell : row) {
        // A period of 0 means no note on the row, and a sample number of 0 means none is named.
        if (cell.period) {
          EXPECT_TRUE(periods.count(cell.period)) << cell.period;
        }
        if (cell.sample) {
          // The number read from a cell can be as high as 255, so it has to be checked before it
          // is used as an index into the 31 samples.
          ASSERT_LE(cell.sample, 31);
          EXPECT_GT(m.samples[cell.sample - 1].length_bytes, 2) << int(cell.sample);
        }
      }
  for (const ReadSample& s : m.samples) {
    // A loop length of one word means no loop, so only longer ones are held against the sample's
    // length.
    if (s.loop_length_bytes > 2) {
      EXPECT_LE(s.loop_start_bytes + s.loop_length_bytes, s.length_bytes);
    }
    EXPECT_LE(s.volume, 64);
  }

  // Two and a half to three and a half minutes, looping back past the intro
  // to a position that sets the song's tempo again.
  const double first_s = modcompose::playing_time_s(c.module);
  EXPECT_GE(first_s, 150);
  EXPECT_LE(first_s, 210);
  EXPECT_GT(m.restart_position, 0);
  EXPECT_LT(m.restart_position, m.song_length);
  // Starting again at another pattern than the first is what shows that the intro is skipped.
  EXPECT_NE(m.order[m.restart_position], m.order[0]);
  // Command F sets the tempo from parameter 32 up and the speed below that, so only the higher
  // values count here. Any channel of the row may carry it.
  const auto& restart_row = m.patterns[m.order[m.restart_position]][0];
  EXPECT_TRUE(std::any_of(restart_row.begin(), restart_row.end(),
                          [](const Cell& cell) { return cell.command == 0xF && cell.parameter >= 32; }));
}

}  // namespace
