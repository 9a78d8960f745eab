/*
 * Checks a refusal in-process with captured streams and again through the shell, recording
 * mismatches as non-fatal failures so that later checks still run.
 */
#include "tests/support/host_refusal.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/runner.h"
#include "machine/machine.h"
#include "tests/support/command_run.h"

std::string runner_refusal(host::HostSettings settings) {
  // Overrides the caller's clock and audio in this by-value copy; the other settings reach the
  // runner unchanged.
  settings.clock_mode = machine::ClockMode::virtual_time;
  settings.audio = host::AudioSetting{host::AudioChoice::none, true, ""};
  host::RunOptions options;
  options.program_name = "test";
  std::ostringstream out, err;
  options.out = &out;
  options.err = &err;
  options.colour = false;
  bool ran = false;
  EXPECT_EQ(host::run_on_machine(
                settings,
                [&ran] {
                  ran = true;
                  return 0;
                },
                options),
            host::kStatusHostError);
  EXPECT_FALSE(ran);
  return err.str();
}

void expect_both_programs_refuse(const std::string& variables, const std::string& says) {
  const std::string file = any_file();  // qvplay reads nothing before the refusal
  for (const std::string& program : {built_program("quiverlight"), built_program("qvplay") + " " + file}) {
    // The shell puts assignments before the program name into its environment; later ones win, so
    // the fixed three override the same names in `variables`.
    CommandRun run = run_command(variables + " QV_CLOCK=virtual QV_AUDIO=none QV_SOUND=sb16 " + program);
    EXPECT_EQ(run.status, host::kStatusHostError) << program << "\n" << run.output;
    EXPECT_NE(run.output.find(says), std::string::npos) << program << "\n" << run.output;
  }
}
