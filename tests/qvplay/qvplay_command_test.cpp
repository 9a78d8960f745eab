// The qvplay command with --effect: malformed values refused with status 2
// before anything runs, and effects from anywhere (names DOS would not
// take) heard in the WAV it renders.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/mod_builder.h"

namespace {

namespace fs = std::filesystem;

struct CommandRun {
  int status;
  std::string output;
};

CommandRun run_qvplay(const std::string& arguments) {
  std::string command = "QV_SOUND=sb QV_CLOCK=virtual QV_VIDEO=none " + arguments + " 2>&1";
  CommandRun run{-1, ""};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class QvplayCommand : public ::testing::Test {
 protected:
  QvplayCommand() {
    char pattern[] = "/tmp/qv_qvplay_XXXXXX";
    dir_ = mkdtemp(pattern);
    // Four positions of silence.
    ModBuilder mod(4);
    mod.orders({0, 0, 0, 0});
    mod.restart(127);
    mod.cell(0, 0, 0, {.command = 0xD, .parameter = 0x00});
    write("song.mod", mod.bytes());
  }
  ~QvplayCommand() override { fs::remove_all(dir_); }

  void write(const std::string& name, const std::string& bytes) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string path(const std::string& name) const { return "'" + (dir_ / name).string() + "'"; }
  std::string qvplay() const { return std::string(QV_BINARY_DIR) + "/qvplay"; }

  fs::path dir_;
};

TEST_F(QvplayCommand, MalformedEffectsAreRefused) {
  write("boom.raw", std::string(100, char(40)));
  std::string many;
  for (int i = 0; i < 65; ++i) many += " --effect " + path("boom.raw");
  struct Case {
    std::string arguments;
    int status;
    const char* says;
  } cases[] = {
      {"--effect " + path("boom.raw") + ",pan=16", 2, "pan must be"},
      {"--effect " + path("boom.raw") + ",rate=0", 2, "rate must be"},
      {"--effect " + path("boom.raw") + ",at=soon", 2, "at must be"},
      {"--effect " + path("boom.raw") + ",loud", 2, "unknown setting 'loud'"},
      {many, 2, "at most 64 effects"},
      {"--effect", 2, "--effect needs a value"},
      {"--effect " + path("missing.raw"), 1, "cannot read"},
  };
  for (const Case& c : cases) {
    CommandRun run =
        run_qvplay(qvplay() + " " + c.arguments + (c.arguments == "--effect" ? "" : " " + path("song.mod")));
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

// One effect from another directory under a long name, one unsigned beside
// the module: both reach the DAC.
TEST_F(QvplayCommand, EffectsAreHeardInTheWav) {
  write("sounds/a long name.raw", std::string(1000, char(40)));
  write("ub.raw", std::string(1000, char(0x80 - 40)));
  std::string wav = (dir_ / "out.wav").string();
  CommandRun run =
      run_qvplay("QV_AUDIO=wav:" + wav + " " + qvplay() + " --effect " + path("sounds/a long name.raw") +
                 ",rate=22222 --effect " + path("ub.raw") + ",unsigned,rate=22222,at=0.2 " + path("song.mod"));
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream in(wav, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 44u);
  // 8-bit mono: stored 20 and -20 above and below 80h.
  EXPECT_EQ(std::count(bytes.begin() + 44, bytes.end(), char(0x94)), 1000);
  EXPECT_EQ(std::count(bytes.begin() + 44, bytes.end(), char(0x6C)), 1000);
}

}  // namespace
