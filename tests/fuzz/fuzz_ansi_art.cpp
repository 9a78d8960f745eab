// Fuzz target: ANSI art with or without its SAUCE record through the issue
// builder's reader.
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/qvbuild/ansi.h"

namespace fuzz_ansi_art_target {

// Sizes and message prefixes are checked for refused art too; only the row limit depends on the
// reader finding no problems.
int run(const uint8_t* data, size_t size) {
  std::string_view file = fuzz_text(data, size);
  qvbuild::Problems problems;
  qvbuild::AnsiArt art = qvbuild::parse_ansi(file, "fuzz.ans", problems);

  fuzz_check(art.screen.bytes().size() == size_t(art.screen.rows()) * qvbuild::kLineBytes, "whole screen lines");
  // Art that was reported as a problem may be taller than the limit, so the row count is tested
  // only when nothing was reported.
  if (!problems.any()) fuzz_check(art.screen.rows() <= qvbuild::kMaxArtRows, "accepted art fits the viewing buffer");
  if (art.sauce.present) fuzz_check(size >= 128, "a SAUCE record takes 128 bytes");
  // rfind with position 0 matches only at the start, so the name must open the message.
  for (const std::string& message : problems.messages())
    fuzz_check(message.rfind("fuzz.ans", 0) == 0, "a fault names the file");
  return 0;
}

}  // namespace fuzz_ansi_art_target

int fuzz_ansi_art(const uint8_t* data, size_t size) { return fuzz_ansi_art_target::run(data, size); }
