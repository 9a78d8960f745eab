// Writes a module image: big-endian header fields, lengths and loops in words,
// "M.K." at offset 1080, then the patterns and the sample bytes.
#include "tools/modcompose/module.h"

#include <algorithm>
#include <set>
#include <string>

namespace modcompose {

namespace {

// Octaves 1 to 3; the fourth octave halves the third, rounding down.
constexpr int kLowPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// Exactly width bytes go out: longer text is cut and shorter text is padded with zeros, so the
// fields after it keep their offsets. Text that fills the width gets no closing zero.
void put_text(std::vector<uint8_t>& out, const std::string& text, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// High byte first. Bits above the low 16 are dropped, so callers pass sizes already halved into
// words: 65534 bytes become 32767, written as 7F FF.
void put_word(std::vector<uint8_t>& out, int value) {
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(value & 0xFF));
}

}  // namespace

int note_period(int note_index) {
  // An index off either end gives 0, the value a cell uses for no note.
  if (note_index < 0 || note_index >= kNoteCount) return 0;
  if (note_index < 36) return kLowPeriods[note_index];
  // Index 36 reads entry 24 (214) and gives 107; index 47 reads entry 35 (113) and gives 56.
  return kLowPeriods[note_index - 12] / 2;
}

// Problems are gathered rather than stopping at the first, and the module is left unchanged. An
// empty result is what write_module needs before it narrows these values into bytes and words.
std::vector<std::string> check_module(const Module& module) {
  std::vector<std::string> problems;
  if (module.samples.size() > kSampleSlots) problems.push_back("more than 31 samples");
  for (size_t i = 0; i < module.samples.size(); ++i) {
    const Sample& s = module.samples[i];
    const std::string who = "sample " + std::to_string(i + 1) + " (" + s.name + "): ";
    const int length = static_cast<int>(s.data.size());
    if (length > kMaxSampleBytes) problems.push_back(who + "longer than 65534 bytes");
    // The header counts words, so an odd last byte would be written but not counted, and the
    // samples after it would be read one byte off.
    if (length % 2 != 0) problems.push_back(who + "odd length");
    // Readers take a one-word sample as empty and skip its bytes.
    if (length == 2) problems.push_back(who + "a one-word sample would be read as empty");
    if (s.volume < 0 || s.volume > 64) problems.push_back(who + "volume outside 0..64");
    if (s.finetune < -8 || s.finetune > 7) problems.push_back(who + "finetune outside -8..7");
    if (s.loop_length_bytes != 0) {
      if (s.loop_start_bytes % 2 != 0 || s.loop_length_bytes % 2 != 0)
        problems.push_back(who + "loop not on a word boundary");
      if (s.loop_length_bytes < 8) problems.push_back(who + "loop shorter than 8 bytes");
      if (s.loop_start_bytes < 0 || s.loop_start_bytes + s.loop_length_bytes > length)
        problems.push_back(who + "loop reaches past the sample's end");
    }
  }
  if (module.patterns.empty()) problems.push_back("no patterns");
  if (module.patterns.size() > kMaxPatterns) problems.push_back("more than 64 patterns");
  if (module.order.empty() || module.order.size() > kOrderSlots)
    problems.push_back("the order list must have 1 to 128 positions");
  // One bad entry is enough, so the loop stops at the first.
  for (uint8_t p : module.order)
    if (p >= module.patterns.size()) {
      problems.push_back("order list names pattern " + std::to_string(p) + ", which does not exist");
      break;
    }
  // With an empty order list no position passes, 0 included.
  if (module.restart_position < 0 || module.restart_position >= static_cast<int>(module.order.size()))
    problems.push_back("restart position outside the order list");
  // The reader takes the highest pattern number in the order list as the last
  // pattern in the file; a pattern after it would be read as sample data.
  int highest = -1;
  for (uint8_t p : module.order) highest = std::max(highest, static_cast<int>(p));
  if (!module.order.empty() && highest + 1 != static_cast<int>(module.patterns.size()))
    problems.push_back("every pattern must be named in the order list, up to the last one");
  // Kept as strings: GCC 12 at -O3 warns falsely on comparing byte vectors.
  std::set<std::string> tracks;
  bool bad_cell = false;
  // A track is one channel's 64 rows in one pattern, five bytes to a cell. The set merges equal
  // tracks, so channels with identical cells count once, even across patterns.
  for (const Pattern& pattern : module.patterns) {
    for (int k = 0; k < kChannelCount; ++k) {
      std::string track;
      for (int r = 0; r < kRowsPerPattern; ++r) {
        const Cell& c = pattern[r][k];
        // Sample numbers start at 1, so a number equal to the sample count is still valid and 0
        // means none.
        if (c.period > 0xFFF || c.command > 15 || c.sample > module.samples.size()) bad_cell = true;
        for (uint8_t b :
             {static_cast<uint8_t>(c.period >> 8), static_cast<uint8_t>(c.period), c.sample, c.command, c.parameter})
          track.push_back(static_cast<char>(b));
      }
      tracks.insert(track);
    }
  }
  if (bad_cell) problems.push_back("a cell holds a value that does not fit its field");
  if (tracks.size() > kMaxDistinctTracks) problems.push_back("more than 255 distinct channel tracks");
  return problems;
}

// The fixed part is 20 title bytes, 31 headers of 30, two single bytes, 128 order entries and the
// 4-byte mark: 1084 in total. Changing a width here moves everything behind it.
std::vector<uint8_t> write_module(const Module& module) {
  std::vector<uint8_t> out;
  put_text(out, module.title, 20);
  for (int i = 0; i < kSampleSlots; ++i) {
    if (i >= static_cast<int>(module.samples.size())) {
      out.insert(out.end(), 30, 0);
      continue;
    }
    const Sample& s = module.samples[i];
    put_text(out, s.name, 22);
    put_word(out, static_cast<int>(s.data.size() / 2));
    // The low four bits hold the finetune in two's complement: -1 is stored as 15 and -8 as 8.
    out.push_back(static_cast<uint8_t>(s.finetune & 0x0F));
    out.push_back(static_cast<uint8_t>(s.volume));
    // A sample without a loop is written with the customary one-word loop.
    put_word(out, s.loop_length_bytes ? s.loop_start_bytes / 2 : 0);
    put_word(out, s.loop_length_bytes ? s.loop_length_bytes / 2 : 1);
  }
  out.push_back(static_cast<uint8_t>(module.order.size()));
  out.push_back(static_cast<uint8_t>(module.restart_position));
  for (int p = 0; p < kOrderSlots; ++p) out.push_back(p < static_cast<int>(module.order.size()) ? module.order[p] : 0);
  put_text(out, "M.K.", 4);
  for (const Pattern& pattern : module.patterns) {
    for (const auto& row : pattern) {
      for (const Cell& c : row) {
        // The sample number is split around the 12-bit period. Sample 31 (1F), period 428 (1AC),
        // command C and parameter 20 give the bytes 11 AC FC 20.
        out.push_back(static_cast<uint8_t>((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
        out.push_back(static_cast<uint8_t>(c.period & 0xFF));
        out.push_back(static_cast<uint8_t>(((c.sample & 0x0F) << 4) | (c.command & 0x0F)));
        out.push_back(c.parameter);
      }
    }
  }
  // Sample bytes follow in header order with nothing between them, so a reader finds each start by
  // adding up the lengths before it.
  for (const Sample& s : module.samples)
    for (int8_t b : s.data) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace modcompose
