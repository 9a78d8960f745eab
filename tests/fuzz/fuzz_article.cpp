// Fuzz target: article sources through the issue builder's markup reader.
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/qvbuild/article.h"

namespace fuzz_article_target {

int run(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);
  qvbuild::Problems problems;
  qvbuild::ScreenText screen = qvbuild::convert_article(text, "fuzz.txt", problems);

  // One screen line per source line, the byte-order mark and a final line end not counted.
  std::string_view body = text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
  size_t lines = 0;
  for (size_t at = 0; at < body.size(); ++lines) {
    size_t end = body.find('\n', at);
    at = end == std::string_view::npos ? body.size() : end + 1;
  }
  fuzz_check(size_t(screen.rows()) == lines, "one screen line per source line");
  fuzz_check(screen.bytes().size() == size_t(screen.rows()) * qvbuild::kLineBytes, "whole screen lines");
  for (const std::string& message : problems.messages())
    fuzz_check(message.rfind("fuzz.txt:", 0) == 0, "a fault names the file and line");
  return 0;
}

}  // namespace fuzz_article_target

int fuzz_article(const uint8_t* data, size_t size) { return fuzz_article_target::run(data, size); }
