// Builds small 31-sample MOD files in memory for tests of the loader, the
// sequencer and the mixers, and runs the program's side of a test on a
// fresh virtual PC whose current directory holds them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_machine.h"

namespace machine {
class Machine;
}

// One cell as a tracker shows it: an Amiga period (0 = no note), a sample
// number (0 = none, up to 255 as the format allows), effect and parameter.
struct ModCell {
  uint16_t period = 0;
  uint8_t sample = 0;
  uint8_t command = 0;
  uint8_t parameter = 0;
};

// A sample header; all counts in 16-bit words as in the file. When data is
// empty the sample's bytes are a ramp (byte i = i AND 7Fh).
struct ModSample {
  uint16_t length_words = 0;
  uint8_t finetune = 0;  // the whole header byte
  uint8_t volume = 64;
  uint16_t loop_start_words = 0;
  uint16_t loop_length_words = 0;
  std::string data;
};

class ModBuilder {
 public:
  // Channels 4, 6 or 8; the signature defaults to "M.K." or "8CHN" and can
  // be anything four bytes long, so that rejected files can be made too.
  explicit ModBuilder(int channels = 4);

  ModBuilder& signature(const std::string& four_bytes);
  ModBuilder& sample(int number, const ModSample& s);  // number 1..31
  // Order table entries from position 0; song length = the count given.
  ModBuilder& orders(const std::vector<uint8_t>& patterns);
  ModBuilder& order_entry(int position, uint8_t pattern);  // leaves the song length
  ModBuilder& song_length(uint8_t length);
  ModBuilder& restart(uint8_t position);
  ModBuilder& cell(int pattern, int row, int channel, const ModCell& c);

  int channels() const { return channels_; }
  // The whole file: header, patterns 0..highest order entry, sample data.
  std::string bytes() const;
  // Offset of the first sample data byte in bytes().
  size_t sample_data_offset() const;

 private:
  int channels_;
  std::string signature_;
  ModSample samples_[31];
  uint8_t order_[128] = {};
  uint8_t song_length_ = 1;
  uint8_t restart_ = 0;
  std::map<int, std::vector<uint8_t>> patterns_;
};

// A short endless tune on a looping square wave: four notes on channel 0 and
// a quieter octave on channel 1 struck on the given row.
std::string square_tune(int channel1_row);
