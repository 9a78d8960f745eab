/*
 * Runs commands through a shell pipe and builds paths from directories fixed at compile time.
 */
#include "tests/support/command_run.h"

#include <sys/wait.h>

#include <cstdio>

CommandRun run_command(const std::string& command_line) {
  CommandRun run;
  FILE* pipe = popen((command_line + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[512];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  // Reading to the end comes first: closing the pipe early could kill a command still writing.
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string built_program(const std::string& name) { return std::string(QV_BINARY_DIR) + "/" + name; }

std::string any_file() { return std::string(QV_SOURCE_DIR) + "/README.md"; }
