// Small MOD files made in memory, and the virtual PC the player tests run on.
#include "tests/support/mod_builder.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "machine/machine.h"
#include "platform/runtime.h"

namespace {

// Stores the high byte first, the order of 16-bit words in a MOD header, so 428 (1ACh) becomes 01
// AC. The string must already reach past at + 1, because nothing is appended here.
void put_word(std::string& out, size_t at, uint16_t value) {
  out[at] = char(value >> 8);
  out[at + 1] = char(value);
}

}  // namespace

// Four channels give "M.K." and eight give "8CHN"; six is handled in the body.
ModBuilder::ModBuilder(int channels) : channels_(channels), signature_(channels == 8 ? "8CHN" : "M.K.") {
  if (channels == 6) signature_ = "6CHN";
}

ModBuilder& ModBuilder::signature(const std::string& four_bytes) {
  signature_ = four_bytes;
  // Pads with spaces or cuts to exactly four bytes, because bytes() copies the whole string to
  // offset 1080, the last four bytes of the header.
  signature_.resize(4, ' ');
  return *this;
}

ModBuilder& ModBuilder::sample(int number, const ModSample& s) {
  // Samples are numbered from 1 as in a tracker, and the number is not checked against 1..31.
  samples_[number - 1] = s;
  return *this;
}

ModBuilder& ModBuilder::orders(const std::vector<uint8_t>& patterns) {
  // Clears entries left by an earlier call; a stale high one would make bytes() write extra
  // patterns.
  std::fill(std::begin(order_), std::end(order_), 0);
  for (size_t i = 0; i < patterns.size() && i < 128; ++i) order_[i] = patterns[i];
  song_length_ = uint8_t(patterns.size());
  return *this;
}

ModBuilder& ModBuilder::order_entry(int position, uint8_t pattern) {
  order_[position] = pattern;
  return *this;
}

ModBuilder& ModBuilder::song_length(uint8_t length) {
  song_length_ = length;
  return *this;
}

ModBuilder& ModBuilder::restart(uint8_t position) {
  restart_ = position;
  return *this;
}

ModBuilder& ModBuilder::cell(int pattern, int row, int channel, const ModCell& c) {
  std::vector<uint8_t>& p = patterns_[pattern];
  // The first cell of a pattern creates all 64 rows as zeros, 1024 bytes for four channels.
  if (p.empty()) p.assign(size_t(64 * channels_ * 4), 0);
  size_t at = size_t((row * channels_ + channel) * 4);
  // The sample number is split: its high nibble shares the first byte with the top period bits,
  // its low nibble shares the third with the command. Period 428 with sample 1 gives 01 AC 10 00.
  p[at] = uint8_t((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
  p[at + 1] = uint8_t(c.period);
  p[at + 2] = uint8_t((c.sample << 4) | (c.command & 0x0F));
  p[at + 3] = c.parameter;
  return *this;
}

size_t ModBuilder::sample_data_offset() const {
  // Looks at all 128 entries, past the song length too, exactly as bytes() does; the two must
  // agree. With highest pattern 0 and four channels the result is 1084 + 1024 = 2108.
  int highest = *std::max_element(std::begin(order_), std::end(order_));
  return 1084 + size_t(highest + 1) * 64 * size_t(channels_) * 4;
}

std::string ModBuilder::bytes() const {
  std::string out(1084, '\0');
  std::copy_n("test module", 11, out.begin());
  for (int s = 0; s < 31; ++s) {
    size_t at = 20 + size_t(s) * 30;
    const ModSample& m = samples_[s];
    put_word(out, at + 22, m.length_words);
    out[at + 24] = char(m.finetune);
    out[at + 25] = char(m.volume);
    put_word(out, at + 26, m.loop_start_words);
    put_word(out, at + 28, m.loop_length_words);
  }
  out[950] = char(song_length_);
  out[951] = char(restart_);
  std::copy(std::begin(order_), std::end(order_), out.begin() + 952);
  std::copy(signature_.begin(), signature_.end(), out.begin() + 1080);
  int highest = *std::max_element(std::begin(order_), std::end(order_));
  const std::vector<uint8_t> empty(size_t(64 * channels_ * 4), 0);
  for (int p = 0; p <= highest; ++p) {
    auto found = patterns_.find(p);
    // A pattern that was given no cell is still written, as zeros, so the patterns after it keep
    // their offsets.
    const std::vector<uint8_t>& data = found == patterns_.end() ? empty : found->second;
    out.append(data.begin(), data.end());
  }
  for (const ModSample& m : samples_) {
    size_t length = size_t(m.length_words) * 2;
    std::string data = m.data;
    if (data.empty())
      for (size_t i = 0; i < length; ++i) data += char(i & 0x7F);
    // Trims or zero-fills to the length in the header, so the next sample starts where a loader
    // expects it.
    data.resize(length, '\0');
    out += data;
  }
  return out;
}

std::string square_tune(int channel1_row) {
  ModBuilder mod;
  ModSample square;
  square.length_words = 32;
  square.loop_length_words = 32;
  for (int i = 0; i < 64; ++i) square.data += char(i < 32 ? 0x40 : 0xC0);
  mod.sample(1, square).orders({0}).restart(0);
  const uint16_t periods[] = {428, 381, 339, 320};
  // A note every four rows: rows 0, 4, 8 and 12 take the four periods in turn, and row 16 starts
  // over at 428.
  for (int row = 0; row < 64; row += 4) mod.cell(0, row, 0, {periods[(row / 4) % 4], 1, 0, 0});
  // Period 214 is half of 428, one octave up, and effect C sets the volume to 20h, half of the
  // full 64.
  mod.cell(0, channel1_row, 1, {214, 1, 0xC, 0x20});
  return mod.bytes();
}
