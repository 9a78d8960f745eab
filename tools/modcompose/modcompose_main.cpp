// modcompose SCORE OUTPUT: builds the module a score describes. Problems are
// reported as file:line: message, and the output is only replaced by a
// complete, checked module.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/modcompose/score.h"

// Reads the whole score into memory, has compose_score turn it into a Composition, and stops with
// status 1 before touching the output if that lists any problems; warnings are printed but do not
// stop it. The image from write_module goes to a ".part" file beside the output, which keeps the
// final rename within one directory. The stream is closed before it is tested, because buffered
// data may fail to reach the disk only then. A directory that cannot be created shows up as a
// failed write. On a failed rename the message is printed before the clean-up, which reuses the
// same error variable. The summary cuts times to whole seconds, so 125.7 shows as 2:05.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: modcompose SCORE OUTPUT\n";
    return 2;
  }
  const std::string score_path = argv[1];
  const std::filesystem::path output_path = argv[2];
  std::ifstream in(score_path, std::ios::binary);
  if (!in) {
    std::cerr << "modcompose: cannot read " << score_path << "\n";
    return 1;
  }
  std::ostringstream text;
  text << in.rdbuf();

  const modcompose::Composition composition = modcompose::compose_score(text.str(), score_path);
  for (const std::string& w : composition.warnings) std::cerr << "warning: " << w << "\n";
  if (!composition.problems.empty()) {
    for (const std::string& p : composition.problems) std::cerr << p << "\n";
    std::cerr << "modcompose: " << composition.problems.size() << " problem(s); " << output_path.string()
              << " not written\n";
    return 1;
  }
  const std::vector<uint8_t> image = modcompose::write_module(composition.module);

  std::error_code error;
  if (output_path.has_parent_path()) std::filesystem::create_directories(output_path.parent_path(), error);
  std::filesystem::path temporary = output_path;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      std::cerr << "modcompose: cannot write " << temporary.string() << "\n";
      std::filesystem::remove(temporary, error);
      return 1;
    }
  }
  std::filesystem::rename(temporary, output_path, error);
  if (error) {
    std::cerr << "modcompose: cannot replace " << output_path.string() << ": " << error.message() << "\n";
    std::filesystem::remove(temporary, error);
    return 1;
  }

  const modcompose::Module& m = composition.module;
  const double total_s = modcompose::playing_time_s(m);
  const double loop_s = modcompose::playing_time_s(m, m.restart_position);
  std::printf("%s: %zu bytes, %zu patterns, %zu positions, %d:%02d, then a %d:%02d loop from position %d\n",
              output_path.string().c_str(), image.size(), m.patterns.size(), m.order.size(),
              static_cast<int>(total_s) / 60, static_cast<int>(total_s) % 60, static_cast<int>(loop_s) / 60,
              static_cast<int>(loop_s) % 60, m.restart_position);
  return 0;
}
