// A 4-channel, 31-sample module as it is written to disk: sample headers and
// data, the order table and 64-row patterns of 4-byte cells.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modcompose {

constexpr int kChannelCount = 4;
constexpr int kRowsPerPattern = 64;
constexpr int kSampleSlots = 31;
constexpr int kOrderSlots = 128;
constexpr int kNoteCount = 48;           // C-1 .. B-4
constexpr int kMaxSampleBytes = 65534;   // what a 16-bit offset can reach
constexpr int kMaxDistinctTracks = 255;  // the player's track numbers are 8 bits
constexpr int kMaxPatterns = 64;
constexpr int kHeaderBytes = 1084;
constexpr int kPatternBytes = kRowsPerPattern * kChannelCount * 4;
// Playback clock: a sample played at period p runs at kPeriodClockHz / p
// samples a second (C-2, period 428, gives 8,363 Hz).
constexpr double kPeriodClockHz = 3579540.0;

// Amiga periods of the untuned notes, C-1 (index 0) upwards in semitones.
int note_period(int note_index);

struct Cell {
  uint16_t period = 0;  // 0 = no note
  uint8_t sample = 0;   // 1..31, 0 = none
  uint8_t command = 0;  // 0..15
  uint8_t parameter = 0;
  bool operator==(const Cell&) const = default;
};

using Pattern = std::array<std::array<Cell, kChannelCount>, kRowsPerPattern>;

struct Sample {
  std::string name;           // up to 22 characters are kept
  std::vector<int8_t> data;   // even length; at most kMaxSampleBytes
  int finetune = 0;           // -8..7
  int volume = 64;            // 0..64
  int loop_start_bytes = 0;   // even
  int loop_length_bytes = 0;  // even; 0 = no loop
};

struct Module {
  std::string title;            // up to 20 characters are kept
  std::vector<Sample> samples;  // up to 31; the rest are written empty
  std::vector<Pattern> patterns;
  std::vector<uint8_t> order;  // 1..128 pattern numbers
  int restart_position = 0;    // order position the song loops back to
};

// Checks the limits the player relies on; returns one message per problem.
std::vector<std::string> check_module(const Module& module);

// The file image. The caller checks the module first.
std::vector<uint8_t> write_module(const Module& module);

}  // namespace modcompose
