// The built-in screens' layout: what the program draws over them, and where,
// checked against the images drawn for this issue.
#pragma once

#include <string>

#include "tools/qvbuild/catalogue.h"
#include "tools/qvbuild/problems.h"
#include "tools/qvbuild/screen.h"

namespace qvbuild {

constexpr int kTitleRows = 23;
constexpr int kMenuRows = 25;
constexpr int kExitRows = 20;
constexpr int kHelpRows = 13;

// Status line of the menu background, row 22.
constexpr int kStatusRow = 22;
constexpr int kBarLeftCapColumn = 67;
constexpr int kBarRightCapColumn = 78;

// One hotkey line of the help screen: keys joined by a separator, and what
// they do.
struct HelpLine {
  const char* keys[3];
  char separator;
  const char* description;
};
constexpr int kHelpFirstKeyLine = 6;
extern const HelpLine kHelpLines[7];

void check_title_image(const ScreenText& image, const std::string& path, Problems& problems);
void check_menu_image(const ScreenText& image, const Catalogue& catalogue, const std::string& path, Problems& problems);
void check_exit_image(const ScreenText& image, const std::string& path, Problems& problems);
void check_help_image(const ScreenText& image, const std::string& path, Problems& problems);

}  // namespace qvbuild
