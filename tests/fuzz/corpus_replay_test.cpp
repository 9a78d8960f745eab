// Runs every fuzz target's entry over its seed corpus and a fixed set of
// mutations of it (bit flips, overwritten, inserted and removed bytes,
// truncations, splices of two seeds) from a seeded generator, so that the
// ordinary test run checks the targets without a fuzzing compiler. An input
// that breaks a target is written to fuzz-failures/ in the build directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"

// The targets are compiled into this test as they are into their fuzz
// executables; each keeps its helpers in a namespace of its own.
#include "tests/fuzz/fuzz_ansi_art.cpp"
#include "tests/fuzz/fuzz_article.cpp"
#include "tests/fuzz/fuzz_audio_setting.cpp"
#include "tests/fuzz/fuzz_catalogue.cpp"
#include "tests/fuzz/fuzz_gus_loader.cpp"
#include "tests/fuzz/fuzz_host_settings.cpp"
#include "tests/fuzz/fuzz_key_script.cpp"
#include "tests/fuzz/fuzz_machine.cpp"
#include "tests/fuzz/fuzz_mod_loader.cpp"
#include "tests/fuzz/fuzz_score.cpp"
#include "tests/fuzz/fuzz_sound_config.cpp"
#include "tests/fuzz/fuzz_sound_setting.cpp"

namespace {

namespace fs = std::filesystem;

using Entry = int (*)(const uint8_t*, size_t);

struct Target {
  const char* name;  // also the corpus folder
  Entry entry;
  int mutations;  // the ones that load and play on the PC cost more each
};

const Target kTargets[] = {
    {"mod_loader", fuzz_mod_loader, 1000},
    {"gus_loader", fuzz_gus_loader, 500},
    {"article", fuzz_article, 2000},
    {"ansi_art", fuzz_ansi_art, 2000},
    {"catalogue", fuzz_catalogue, 2000},
    {"score", fuzz_score, 400},
    {"key_script", fuzz_key_script, 2000},
    {"sound_setting", fuzz_sound_setting, 2000},
    {"audio_setting", fuzz_audio_setting, 2000},
    {"host_settings", fuzz_host_settings, 2000},
    {"sound_config", fuzz_sound_config, 500},
};

// A small generator whose sequence is fixed for every platform (unlike the
// standard distributions).
class Mutator {
 public:
  explicit Mutator(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }

  // One to four edits of one kind-mix; bytes that matter to parsers
  // (digits, separators, escapes, signature letters) come up more often.
  std::string mutate(std::string input, const std::string& other) {
    static const char kInteresting[] = "0123456789=,.:;{}[]()!@$^#\n\r\t\x1b\x1a\xff\x00 -+xX";
    int edits = 1 + int(below(4));
    for (int e = 0; e < edits; ++e) {
      size_t at = below(input.size() + 1);
      switch (below(7)) {
        case 0:
          if (!input.empty()) input[at % input.size()] ^= char(1 << below(8));
          break;
        case 1:
          if (!input.empty()) input[at % input.size()] = char(next());
          break;
        case 2:
          input.insert(at, 1, kInteresting[below(sizeof kInteresting - 1)]);
          break;
        case 3:
          input.insert(at, std::string(1 + below(8), char(next())));
          break;
        case 4:
          input.erase(std::min(at, input.size()), 1 + below(16));
          break;
        case 5:
          input.resize(below(input.size() + 1));
          break;
        case 6:
          if (!other.empty()) {
            size_t from = below(other.size());
            input = input.substr(0, at) + other.substr(from, 1 + below(64));
          }
          break;
      }
    }
    return input;
  }

 private:
  uint64_t state_;
};

std::vector<std::string> read_corpus(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());  // the mutations must not depend on directory order
  std::vector<std::string> seeds;
  for (const fs::path& p : files) {
    std::ifstream in(p, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

// Runs one input; on a fault, keeps the input and says where.
bool replay(const Target& t, const std::string& input, const std::string& label) {
  std::string fault;
  try {
    t.entry(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    return true;
  } catch (const FuzzFault& f) {
    fault = f.what;
  } catch (const std::exception& e) {
    fault = std::string("exception: ") + e.what();
  }
  fs::path kept = fs::path(QV_BINARY_DIR) / "fuzz-failures" / (std::string(t.name) + "-" + label);
  fs::create_directories(kept.parent_path());
  std::ofstream(kept, std::ios::binary) << input;
  ADD_FAILURE() << t.name << " " << label << ": " << fault << " (input kept as " << kept.string() << ")";
  return false;
}

class CorpusReplay : public ::testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, SeedsAndMutationsKeepTheTargetsRules) {
  const Target& t = GetParam();
  const std::vector<std::string> seeds = read_corpus(fs::path(QV_SOURCE_DIR) / "tests/fuzz/corpus" / t.name);
  ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << t.name;
  for (size_t i = 0; i < seeds.size(); ++i)
    if (!replay(t, seeds[i], "seed" + std::to_string(i))) return;

  uint64_t seed = 0xCBF29CE484222325ull;  // FNV-1a of the name: the same on every platform
  for (const char* c = t.name; *c; ++c) seed = (seed ^ uint8_t(*c)) * 0x100000001B3ull;
  Mutator mutator(seed);
  for (int m = 0; m < t.mutations; ++m) {
    const std::string& base = seeds[size_t(m) % seeds.size()];
    const std::string& other = seeds[mutator.below(seeds.size())];
    if (!replay(t, mutator.mutate(base, other), "mutation" + std::to_string(m))) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& case_info) {
                           return std::string(case_info.param.name);
                         });

}  // namespace
