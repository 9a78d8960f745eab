// The program's C library routines on a whole machine, with the BIOS console
// replaced by a scripted keyboard and a recording teletype.
#include "platform/dos_lib.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include "tests/support/temp_machine.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/memory_map.h"
#include "platform/runtime.h"

namespace {

namespace fs = std::filesystem;
using machine::Machine;

// Runs the C library routines against a machine with its own host directory. Console output goes
// through the fake interrupt 10h into a string, typed characters come from a queue through the
// fake interrupt 16h, and files are compared as raw bytes on the host. Tests of leaving the
// program go through the machine's run, which returns the exit code.
constexpr machine::FarAddress kFakeVideo{0x0050, 0x0000};
constexpr machine::FarAddress kFakeKeys{0x0050, 0x0010};

std::string read_host(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the bytes are on the host before the program opens the file.
void write_host(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class DosLibTest : public ::testing::Test {
 protected:
  DosLibTest() {
    machine::Cpu& cpu = pc_->cpu();
    cpu.place(kFakeVideo, [this](Regs& r) {
      if (r.h.ah == 0x0E) screen_ += char(r.h.al);
      if (r.h.ah == 0x06) video_calls_ += "scroll;";
      if (r.h.ah == 0x02) video_calls_ += "cursor " + std::to_string(r.h.dl) + "," + std::to_string(r.h.dh) + ";";
    });
    cpu.place(kFakeKeys, [this](Regs& r) {
      // A peek reports an empty queue in the zero flag and leaves the key where it is; function 0
      // takes it.
      if (r.h.ah == 0x01) {
        if (keys_.empty())
          r.x.flags |= machine::kZeroFlag;
        else
          r.x.flags &= uint16_t(~machine::kZeroFlag);
      } else if (r.h.ah == 0x00) {
        // Stops the run instead of waiting for ever when a routine reads more keys than the test
        // typed.
        if (keys_.empty()) throw machine::MachineStop{99, "test waited for a key that was never typed"};
        r.x.ax = keys_.front();
        keys_.pop_front();
      }
    });
    cpu.set_vector(0x10, kFakeVideo);
    cpu.set_vector(0x16, kFakeKeys);
  }

  void type(const std::string& text) {
    for (char c : text) keys_.push_back(uint8_t(c));
  }
  fs::path host(const char* name) const { return machine_.path(name); }

  TempMachine machine_;
  // Points into machine_, which has to be declared above it.
  Machine* pc_ = &machine_.pc();
  std::deque<uint16_t> keys_;
  std::string screen_;
  std::string video_calls_;
};

// ---- console ----

TEST_F(DosLibTest, ScanIntReadsAsPercentI) {
  struct Read {
    int result;
    int value;  // when result is 1
  };
  struct Case {
    const char* typed;
    std::vector<Read> reads;
  };
  // The prefix chooses the base, as with %i. In 09 the 0 selects octal and 9 is no octal digit, so
  // the first read gives 0 and the second starts at the 9. A value too large stops at
  // 2,147,483,647.
  const Case cases[] = {
      {"22050\r", {{1, 22050}}},
      {"0x2710\r", {{1, 10000}}},
      {"0X1f\r", {{1, 31}}},
      {"010\r", {{1, 8}}},
      {"-5\r", {{1, -5}}},
      {"+7\r", {{1, 7}}},
      {"   42   \r", {{1, 42}}},
      // Not a number: 0, and the line is gone, so the next read waits for more.
      {"abc\r9\r", {{0, 0}, {1, 9}}},
      {"\r12\r", {{0, 0}, {1, 12}}},
      {"-\r3\r", {{0, 0}, {1, 3}}},
      // Unread characters stay for the next call, as in a stdin buffer.
      {"12 34\r", {{1, 12}, {1, 34}}},
      {"09\r", {{1, 0}, {1, 9}}},
      {"15x\r4\r", {{1, 15}, {0, 0}, {1, 4}}},
      {"0x\r", {{1, 0}, {0, 0}}},
      // Edited with backspace before Enter.
      {"99\b\b44\r", {{1, 44}}},
      {"99999999999\r", {{1, 2147483647}}},
  };
  for (const Case& c : cases) {
    keys_.clear();
    type(c.typed);
    for (const Read& expect : c.reads) {
      // A value that no case expects, so a result of 1 without a store is noticed.
      int value = -1234;
      EXPECT_EQ(con_scan_int(&value), expect.result) << c.typed;
      if (expect.result == 1) {
        EXPECT_EQ(value, expect.value) << c.typed;
      }
    }
    EXPECT_TRUE(keys_.empty()) << c.typed << ": keys left over";
  }
}

TEST_F(DosLibTest, PrintfWritesLineEndsAsCrLf) {
  con_printf("Base Port: %XH\nIRQ Number: %i\n", 0x220, 5);
  EXPECT_EQ(screen_, "Base Port: 220H\r\nIRQ Number: 5\r\n");
  // Longer than any one transfer buffer.
  screen_.clear();
  std::string long_text(1500, 'x');
  long_text[700] = '\n';
  con_printf("%s", long_text.c_str());
  EXPECT_EQ(screen_.size(), 1501u);
  // 1,500 characters with one line end become 1,501: the return sits at 700 and pushes the line
  // feed to 701.
  EXPECT_EQ(screen_.substr(699, 4), "x\r\nx");
}

TEST_F(DosLibTest, GetcheEchoesAndClearAndGotoUseTheBios) {
  type("5");
  EXPECT_EQ(con_getche(), '5');
  EXPECT_EQ(screen_, "5");
  con_clear();
  // Positions count from 1 here and from 0 in the BIOS, so 10,3 arrives as column 9, row 2.
  con_goto(10, 3);
  con_goto(0, 3);  // off the screen: ignored
  EXPECT_EQ(video_calls_, "scroll;cursor 0,0;cursor 9,2;");
}

TEST_F(DosLibTest, DelayLetsMachineTimeRun) {
  machine::Nanos before = pc_->clock().now();
  delay_ms(10);
  EXPECT_GE(pc_->clock().now() - before, 10 * machine::kMillisecond);
}

// ---- files ----

TEST_F(DosLibTest, TextModeWritesCrLfAndBinaryDoesNot) {
  DosFile* t = file_open("save.txt", "w");
  ASSERT_NE(t, nullptr);
  const char line[] = "one\ntwo\n";
  // The count is of the program's characters: 8, though the two added returns make it 10 bytes in
  // the file.
  EXPECT_EQ(file_write(line, 1, 8, t), 8u);
  EXPECT_EQ(file_putc('\n', t), '\n');
  EXPECT_EQ(file_close(t), 0);
  EXPECT_EQ(read_host(host("save.txt")), "one\r\ntwo\r\n\r\n");

  DosFile* b = file_open("QV3.CFG", "wb");
  ASSERT_NE(b, nullptr);
  const uint8_t record[4] = {0x01, 0x0A, 0x0D, 0xFF};
  EXPECT_EQ(file_write(record, 4, 1, b), 1u);
  EXPECT_EQ(file_close(b), 0);
  EXPECT_EQ(read_host(host("QV3.CFG")), std::string("\x01\x0A\x0D\xFF", 4));

  DosFile* r = file_open("qv3.cfg", "rb");
  ASSERT_NE(r, nullptr);
  std::string back;
  // An int, so that the byte FFh stays distinct from DOS_EOF.
  for (int c; (c = file_getc(r)) != DOS_EOF;) back += char(c);
  EXPECT_EQ(back, std::string("\x01\x0A\x0D\xFF", 4));
  EXPECT_EQ(file_close(r), 0);
}

TEST_F(DosLibTest, OpenRefusesMissingFilesBadNamesAndModes) {
  EXPECT_EQ(file_open("missing.dat", "rb"), nullptr);
  EXPECT_EQ(file_open("../escape.dat", "wb"), nullptr);
  EXPECT_EQ(file_open("x.dat", "a"), nullptr);
  EXPECT_EQ(file_open(std::string(200, 'a').c_str(), "rb"), nullptr);
  EXPECT_FALSE(fs::exists(fs::path(machine_.dir()).parent_path() / "escape.dat"));
}

TEST_F(DosLibTest, SeekAndReadPastSixtyFourKilobytesWithShortReadAtTheEnd) {
  std::string big(209920, '\0');
  // i * 13 alone repeats every 256 bytes; the slow i / 509 term shifts the pattern, so that blocks
  // at different offsets differ.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 13 + i / 509) & 0xFF);
  write_host(host("articles.dat"), big);
  DosFile* f = file_open("articles.dat", "rb");
  ASSERT_NE(f, nullptr);
  uint8_t line[160];
  // Article 11 of the issue starts at 1,226 lines.
  ASSERT_EQ(file_seek(f, 196160), 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(file_read(line, 160, 1, f), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line), 160), big.substr(196160 + i * 160, 160));
  }
  // Back to the start after the buffer was filled elsewhere.
  ASSERT_EQ(file_seek(f, 0), 0);
  EXPECT_EQ(file_getc(f), uint8_t(big[0]));
  // 100 bytes before the end: no whole 160-byte item, then nothing.
  ASSERT_EQ(file_seek(f, int32_t(big.size() - 100)), 0);
  // The 100 bytes are used up although no item was whole, which is why the next file_getc finds
  // the end. Counted as single bytes below, the same tail gives 100.
  EXPECT_EQ(file_read(line, 160, 1, f), 0u);
  EXPECT_EQ(file_getc(f), DOS_EOF);
  ASSERT_EQ(file_seek(f, int32_t(big.size() - 100)), 0);
  EXPECT_EQ(file_read(line, 1, 160, f), 100u);
  EXPECT_EQ(file_seek(f, -1), -1);
  EXPECT_EQ(file_close(f), 0);
}

TEST_F(DosLibTest, CloseReportsAWriteThatFailed) {
  // A file size limit makes the host's writes fail part way, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // A write over the limit raises SIGXFSZ, which by default kills the process; with the signal
  // ignored, the write fails with an error instead.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Only the soft limit is lowered, since an ordinary process may raise that again but not the
  // hard one.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  DosFile* f = file_open("big.sav", "wb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(3000, 'x');
  file_write(bytes.data(), 1, bytes.size(), f);
  int closed = file_close(f);

  // A file that fits still closes cleanly.
  DosFile* g = file_open("small.sav", "wb");
  ASSERT_NE(g, nullptr);
  file_write(bytes.data(), 1, 500, g);
  int small_closed = file_close(g);

  // Restored before the results are checked, so that the limit does not reach whatever the test
  // runner writes.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(closed, DOS_EOF);
  EXPECT_EQ(small_closed, 0);
}

// ---- memory ----

TEST_F(DosLibTest, FarBlocksComeFromDos) {
  FarPtr screen = far_alloc(64000);
  ASSERT_FALSE(screen.is_null());
  EXPECT_EQ(screen.off, 0);
  EXPECT_EQ(screen.seg, machine::map::kArenaSegment);
  EXPECT_TRUE(far_alloc(600000).is_null());
  FarPtr next = far_alloc(1);
  // 64,000 bytes are 4,000 paragraphs; the one more is the DOS control block in front of the next
  // block.
  EXPECT_EQ(next.seg, screen.seg + 4000 + 1);
  far_free(screen);
  EXPECT_EQ(far_alloc(64000).seg, screen.seg);
}

TEST_F(DosLibTest, SmallHeapReusesFreedBlocksAndRunsOut) {
  FarPtr a = near_alloc(100);
  FarPtr b = near_alloc(100);
  ASSERT_FALSE(a.is_null());
  ASSERT_FALSE(b.is_null());
  EXPECT_EQ(a.seg, program_data_segment());
  EXPECT_GE(a.off, 0x1000);
  EXPECT_GE(b.off, a.off + 100);
  near_free(a);
  // The request is smaller than the freed 100 bytes and lands at their start.
  EXPECT_EQ(near_alloc(50).off, a.off);
  // Everything else, then nothing more; the blocks never reach the arena.
  std::vector<FarPtr> taken;
  for (FarPtr p; !(p = near_alloc(4000)).is_null();) taken.push_back(p);
  EXPECT_FALSE(taken.empty());
  for (FarPtr p : taken) EXPECT_LE(far_linear(p) + 4000, uint32_t(machine::map::kProgramEndSegment) << 4);
  near_free(taken.back());
  EXPECT_FALSE(near_alloc(4000).is_null());
}

TEST_F(DosLibTest, ProgramExitEndsTheRunWithItsCode) {
  EXPECT_EQ(pc_->run([]() -> int { program_exit(2); }), 2);
}

TEST_F(DosLibTest, ProgramExitWritesOutFilesLeftOpen) {
  EXPECT_EQ(pc_->run([]() -> int {
    DosFile* f = file_open("LEFT.TXT", "w");
    // 9 marks a failed open, apart from the expected exit code.
    if (!f) return 9;
    for (const char* p = "still\nhere\n"; *p; ++p) file_putc(*p, f);
    program_exit(0);
  }),
            0);
  EXPECT_EQ(read_host(host("LEFT.TXT")), "still\r\nhere\r\n");
}

// Global, because the exit routines are plain functions that carry no state of their own.
std::string exit_order;
void exit_a() { exit_order += 'a'; }
void exit_b() { exit_order += 'b'; }

TEST_F(DosLibTest, ExitRoutinesRunLatestFirstOnceEachBeforeTheFilesClose) {
  exit_order.clear();
  EXPECT_EQ(pc_->run([]() -> int {
    DosFile* f = file_open("LAST.TXT", "wb");
    if (!f) return 9;
    // Static, so that the captureless function registered below can reach it.
    static DosFile* open_file;
    open_file = f;
    program_at_exit(exit_a);
    program_at_exit(exit_b);
    // The repeat keeps its first place: a then b, run latest first, gives ba, whereas moving a to
    // the end would give ab.
    program_at_exit(exit_a);  // already there: still runs once
    // The routines still see the program's files open.
    program_at_exit([] { file_putc('x', open_file); });
    program_exit(3);
  }),
            3);
  EXPECT_EQ(exit_order, "ba");
  EXPECT_EQ(read_host(host("LAST.TXT")), "x");
}

}  // namespace
