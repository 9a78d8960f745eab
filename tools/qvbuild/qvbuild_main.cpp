// qvbuild: checks the issue's sources and builds its data files and tables.
#include <cstring>
#include <iostream>
#include <string>

#include "tools/qvbuild/issue.h"

namespace {

// Goes to the error stream, like the other complaints about arguments, leaving standard output to
// the build's progress lines.
void usage() {
  std::cerr << "usage: qvbuild --issue DIR --images DIR --font FILE --generated DIR --data DIR [--placeholder]\n"
               "  --issue      the issue's sources (catalogue.txt, articles, art)\n"
               "  --images     the built-in screens (title.ans, menu.ans, exit.ans, help.ans)\n"
               "  --font       the screen font source\n"
               "  --generated  where issue_builtin.cpp and issue_catalogue.cpp go\n"
               "  --data       where articles.dat and art.dat go\n"
               "  --placeholder  build a marked stand-in issue instead of the sources\n";
}

}  // namespace

// Exit status 2 means the command line was wrong and no build was tried; otherwise the status is
// build_issue's own 0 or 1.
int main(int argc, char** argv) {
  qvbuild::BuildPaths paths;
  for (int i = 1; i < argc; ++i) {
    // Points at the field the option fills and stays null for an unknown option. When an option is
    // repeated, the last value wins.
    std::string* target = nullptr;
    if (!std::strcmp(argv[i], "--placeholder")) {
      paths.force_placeholder = true;
      continue;
    }
    if (!std::strcmp(argv[i], "--issue"))
      target = &paths.issue_dir;
    else if (!std::strcmp(argv[i], "--images"))
      target = &paths.images_dir;
    else if (!std::strcmp(argv[i], "--font"))
      target = &paths.font_path;
    else if (!std::strcmp(argv[i], "--generated"))
      target = &paths.generated_dir;
    else if (!std::strcmp(argv[i], "--data"))
      target = &paths.data_dir;
    // An option standing last without its value gets the same message as an unknown one.
    if (!target || i + 1 >= argc) {
      std::cerr << "qvbuild: unexpected argument \"" << argv[i] << "\"\n";
      usage();
      return 2;
    }
    *target = argv[++i];
  }
  // All five paths are required, even with --placeholder, and one given as an empty string counts
  // as missing.
  if (paths.issue_dir.empty() || paths.images_dir.empty() || paths.font_path.empty() || paths.generated_dir.empty() ||
      paths.data_dir.empty()) {
    usage();
    return 2;
  }
  return qvbuild::build_issue(paths, std::cout, std::cerr);
}
