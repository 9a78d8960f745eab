// Key scripts driving a tiny DOS program headless on the virtual clock, and
// signals stopping it on the real one.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "host/runner.h"
#include "platform/platform.h"
#include "tests/support/magazine_run.h"

namespace {

const FarPtr kText = MK_FP(0xB800, 0);

void put_text(int row, int column, const char* text) {
  for (int i = 0; text[i]; ++i) {
    FarPtr cell = kText + (row * 80 + column + i) * 2;
    pokeb(cell, uint8_t(text[i]));
    pokeb(cell + 1, 0x07);
  }
}

uint16_t bios_ticks() { return peekw(MK_FP(0x0040, 0x006C)); }

// Shows READY, then for each key: the ASCII character appended on row 1 and
// "scan:ascii" on row 3. 'c' counts 1..10 on row 2, one step a timer tick;
// 't' shows the tick count on row 4; 'q' ends with exit code 7.
int tiny_program() {
  put_text(0, 0, "READY");
  int typed = 0;
  while (true) {
    Regs r{};
    r.h.ah = 0x01;
    int86(0x16, &r, &r);
    if (r.x.flags & machine::kZeroFlag) continue;
    r.h.ah = 0x00;
    int86(0x16, &r, &r);
    uint8_t scan = r.h.ah, ascii = r.h.al;
    char line[16];
    std::snprintf(line, sizeof line, "%02X:%02X", scan, ascii);
    put_text(3, 0, line);
    if (ascii >= 0x20 && ascii < 0x7F && typed < 79) {
      char one[2] = {char(ascii), 0};
      put_text(1, typed++, one);
    }
    if (ascii == 'q') return 7;
    if (ascii == 'c') {
      for (int i = 1; i <= 10; ++i) {
        uint16_t start = bios_ticks();
        while (bios_ticks() == start) spin_wait_hint();
        std::snprintf(line, sizeof line, "%2d", i);
        put_text(2, 0, line);
      }
    }
    if (ascii == 't') {
      std::snprintf(line, sizeof line, "%5u", bios_ticks());
      put_text(4, 0, line);
    }
  }
}

// A program that keeps the screen moving and never settles.
int restless_program() {
  for (uint8_t n = 0;; ++n) {
    uint16_t start = bios_ticks();
    while (bios_ticks() == start) spin_wait_hint();
    pokeb(kText, n);
    Regs r{};
    r.h.ah = 0x01;
    int86(0x16, &r, &r);
  }
}

MagazineRun run_tiny(const std::string& script, std::function<int()> program = tiny_program) {
  MagazineRunOptions options;
  options.key_script = script;
  options.program = program;
  return run_magazine(options);
}

std::string row(const std::string& txt, int n) {
  std::istringstream in(txt);
  std::string line;
  for (int i = 0; i <= n && std::getline(in, line); ++i) {
  }
  return line;
}

TEST(HeadlessRun, ScriptEndStopsARunningProgramWithStatus3) {
  MagazineRun run = run_tiny("key h i\n");
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.stderr_text.find("key script ended"), std::string::npos) << run.stderr_text;
  // The last keys were handled before the stop, and the final screen is printed.
  EXPECT_EQ(run.stdout_text.rfind("READY\nhi\n", 0), 0u) << run.stdout_text;
}

TEST(HeadlessRun, ProgramExitEndsTheScriptEarly) {
  MagazineRun run = run_tiny("key q\nwait 5s\nscreen never.txt\n");
  EXPECT_EQ(run.status, 7);
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(run.screens.count("never.txt"), 0u);
}

TEST(HeadlessRun, ScriptErrorsStopBeforeTheProgramRuns) {
  bool ran = false;
  MagazineRun run = run_tiny("key a\nkey Nope\n", [&ran] {
    ran = true;
    return 0;
  });
  EXPECT_EQ(run.status, 2);
  EXPECT_FALSE(ran);
  EXPECT_EQ(run.stderr_text, "test: key script:2: unknown key name 'Nope'\n");
  EXPECT_EQ(run.stdout_text, "");
}

TEST(HeadlessRun, KeysReachTheProgramAsBiosKeyCodes) {
  struct Case {
    const char* keys;
    const char* shown;
  } cases[] = {
      {"F10", "44:00"}, {"Ctrl+Q", "10:11"}, {"Alt+Q", "10:00"}, {"Ctrl+X", "2D:18"}, {"Alt+X", "2D:00"},
      {"Esc", "01:1B"}, {"Enter", "1C:0D"},  {"F1", "3B:00"},    {"?", "35:3F"},      {"H", "23:48"},
  };
  std::string script;
  for (size_t i = 0; i < std::size(cases); ++i)
    script += std::string("key ") + cases[i].keys + "\nidle\nscreen " + std::to_string(i) + ".txt\n";
  MagazineRun run = run_tiny(script);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ASSERT_EQ(run.screens.count(std::to_string(i) + ".txt"), 1u) << run.stderr_text;
    EXPECT_EQ(row(run.screens[std::to_string(i) + ".txt"], 3), cases[i].shown) << cases[i].keys;
  }
  // The grey cursor keys: scan 48h/50h with ASCII 0 or E0h, depending on the BIOS call.
  MagazineRun arrows = run_tiny("key Up\nidle\nscreen up.txt\n");
  EXPECT_EQ(row(arrows.screens["up.txt"], 3).substr(0, 3), "48:");
}

TEST(HeadlessRun, IdleWaitsForTheProgramToSettle) {
  // Right after the key the count has barely begun; idle sees it finish.
  MagazineRun run = run_tiny("key c\nscreen early.txt\nidle\nscreen settled.txt\n");
  EXPECT_NE(row(run.screens["early.txt"], 2), "10");
  EXPECT_EQ(row(run.screens["settled.txt"], 2), "10");
}

TEST(HeadlessRun, WaitIsMachineTime) {
  MagazineRun run = run_tiny("idle\nkey t\nidle\nscreen a.txt\nwait 2s\nkey t\nidle\nscreen b.txt\n");
  int a = std::stoi(row(run.screens["a.txt"], 4));
  int b = std::stoi(row(run.screens["b.txt"], 4));
  // 2 s plus the typing gap and the idle span: 2.13 s at 18.2 ticks a second.
  EXPECT_GE(b - a, 37);
  EXPECT_LE(b - a, 40);
}

TEST(HeadlessRun, TypeSendsEachCharacter) {
  MagazineRun run = run_tiny("type Hello, World!\nidle\nscreen t.txt\n");
  EXPECT_EQ(row(run.screens["t.txt"], 1), "Hello, World!");
}

TEST(HeadlessRun, BinaryCaptureIsVideoMemory) {
  MagazineRun run = run_tiny("idle\nscreen s.bin\n");
  const std::string& bin = run.screens["s.bin"];
  ASSERT_EQ(bin.size(), 4000u);
  EXPECT_EQ(bin.substr(0, 4), std::string("R\x07"
                                          "E\x07",
                                          4));
}

TEST(HeadlessRun, IdleGivesUpOnAProgramThatNeverSettles) {
  MagazineRun run = run_tiny("idle\nscreen never.txt\n", restless_program);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.stderr_text.find("did not settle"), std::string::npos) << run.stderr_text;
  EXPECT_EQ(run.screens.count("never.txt"), 0u);
}

TEST(HeadlessRun, UnwritableCaptureStopsTheRunWithItsLine) {
  host::HostSettings settings;
  settings.video_named = true;
  settings.clock_mode = machine::ClockMode::virtual_time;
  host::RunOptions options;
  options.program_name = "test";
  options.key_script_text = "idle\nscreen /nonexistent/dir/s.txt\nkey q\n";
  std::ostringstream out, err;
  options.out = &out;
  options.err = &err;
  options.colour = false;
  int status = host::run_on_machine(settings, tiny_program, options);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(err.str().rfind("test: key script:2: cannot create /nonexistent/dir/s.txt", 0), 0u) << err.str();
  EXPECT_EQ(out.str(), "READY\n");
}

TEST(HeadlessRun, SignalsStopARunOnTheRealClockWhileItSleeps) {
  for (int number : {SIGTERM, SIGINT}) {
    MagazineRunOptions options;
    options.key_script = "idle\nwait 60s\nkey q\n";
    options.program = tiny_program;
    options.clock_mode = machine::ClockMode::real;
    // The signal comes from a thread that blocks it, so it is the run's
    // thread, sleeping between pacing points, that takes it.
    std::thread sender([number] {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, number);
      pthread_sigmask(SIG_BLOCK, &only, nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      kill(getpid(), number);
    });
    auto start = std::chrono::steady_clock::now();
    MagazineRun run = run_magazine(options);
    auto took = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_EQ(run.status, 128 + number);
    EXPECT_NE(run.stderr_text.find(number == SIGTERM ? "stopped by SIGTERM" : "stopped by SIGINT"), std::string::npos)
        << run.stderr_text;
    // Not the script's minute: the stop came at once.
    EXPECT_LT(took, std::chrono::seconds(20));
  }
}

}  // namespace
