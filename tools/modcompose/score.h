// Reads a score (instruments, phrases, patterns and an order list in plain
// text; music/README.md describes it) and builds the module it describes.
#pragma once

#include <string>
#include <vector>

#include "tools/modcompose/module.h"
#include "tools/modcompose/synth.h"

namespace modcompose {

struct Composition {
  Module module;
  std::vector<InstrumentSettings> instruments;
  std::vector<std::string> pattern_names;  // by pattern number
  std::vector<std::string> problems;       // "name:line: message"; empty when the score is sound
  std::vector<std::string> warnings;
};

// Parses the score; samples are synthesised only when render_samples is set,
// so that a check of the notation alone stays quick.
Composition compose_score(const std::string& text, const std::string& source_name, bool render_samples = true);

// Playing time in seconds from order position 0 to the end of the order list,
// following speed and tempo commands, pattern breaks and pattern delays, at
// the player's tick rate of floor(2 x BPM / 5) a second.
double playing_time_s(const Module& module, int from_position = 0);

// Note names as a tracker shows them: "C-1" is note 0, "C#1" note 1, "B-4"
// note 47. Returns -1 for anything else.
int parse_note_name(const std::string& name);

}  // namespace modcompose
