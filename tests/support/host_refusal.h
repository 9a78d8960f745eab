// A host setting refused before the program starts: through the runner in
// the test's own process, and by both programs run as a user runs them.
#pragma once

#include <string>

#include "host/settings.h"

// Runs `settings` (on the virtual clock, without audio) through the runner
// in-process: the run must end with the host's error status and its
// program must never start. Gives what the runner wrote on stderr.
std::string runner_refusal(host::HostSettings settings);

// quiverlight and qvplay started with the environment `variables` must
// each exit with the host's error status, saying `says`.
void expect_both_programs_refuse(const std::string& variables, const std::string& says);
