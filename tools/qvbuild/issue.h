// Building an issue: reading every source, checking it, and writing the
// data files and the C++ tables the program is compiled with.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tools/qvbuild/catalogue.h"
#include "tools/qvbuild/font.h"
#include "tools/qvbuild/problems.h"
#include "tools/qvbuild/screen.h"

namespace qvbuild {

struct BuildPaths {
  std::string issue_dir;           // catalogue.txt, articles, art
  std::string images_dir;          // title.ans, menu.ans, exit.ans, help.ans
  std::string font_path;           // the screen font source
  std::string generated_dir;       // issue_builtin.cpp, issue_catalogue.cpp
  std::string data_dir;            // articles.dat, art.dat
  bool force_placeholder = false;  // ignore the issue's sources even if present
};

struct BuiltinScreens {
  ScreenText title, menu, exit, help;
  Font font{};
};

struct IssueData {
  Catalogue catalogue;
  std::vector<uint8_t> articles_dat;
  std::vector<uint8_t> art_dat;
};

BuiltinScreens load_builtin(const BuildPaths& paths, const Catalogue& catalogue, Problems& problems);

// Reads catalogue.txt and the sources it names.
IssueData load_issue(const std::string& issue_dir, Problems& problems);
IssueData placeholder_issue();

std::string builtin_source(const BuiltinScreens& screens, bool placeholder_issue);
std::string catalogue_source(const Catalogue& catalogue);

// The whole run, with the placeholder issue when there is no catalogue.txt
// (or when asked for): returns 0 when everything was written, 1 with the faults
// listed on `errors` otherwise (nothing is written then).
int build_issue(const BuildPaths& paths, std::ostream& log, std::ostream& errors);

}  // namespace qvbuild
