// Runs a shell command line and gives its exit status and what it wrote
// on stdout and stderr together; for tests of the programs' own exits.
#pragma once

#include <string>

struct CommandRun {
  int status = -1;  // -1: it did not exit by itself
  std::string output;
};

CommandRun run_command(const std::string& command_line);

// A program built beside the tests, by name ("qvplay", "quiverlight").
std::string built_program(const std::string& name);

// A readable file that is here for as long as the test program runs.
std::string any_file();
