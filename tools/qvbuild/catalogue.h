// The issue's catalogue source (catalogue.txt) and the parts of the
// catalogue that the magazine fixes: sections, menu rows, line counts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tools/qvbuild/problems.h"

namespace qvbuild {

constexpr int kArticleEntries = 14;  // 0-11 articles, 12 art gallery, 13 quit
constexpr int kArticleCount = 12;
constexpr int kArtEntries = 5;  // 0-3 pieces, 4 back to the main menu
constexpr int kArtPieces = 4;

constexpr int kSectionWidth = 14;
constexpr int kArticleTitleWidth = 39;
constexpr int kArticleAuthorWidth = 14;
constexpr int kArtTitleWidth = 29;
constexpr int kArtArtistWidth = 29;
constexpr int kBannerWidth = 79;

struct FixedArticleEntry {
  const char* section;
  uint8_t label_row;
  int16_t line_count;  // entry 13 has none: 0
  const char* title;   // set by the magazine, or nullptr for issue content
  const char* author;  // likewise
};
extern const FixedArticleEntry kFixedArticles[kArticleEntries];

extern const int16_t kArtLineCounts[kArtPieces];
constexpr uint8_t kArtKindText = 1;
extern const char kArtQuitTitle[];

// Texts are held as they will be shown: CP437 bytes.
struct ArticleEntry {
  std::string title;
  std::string author;
  std::string source;     // relative to the issue directory
  std::string save_name;  // DOS 8.3 name
  int source_line = 0;    // where the entry stands in catalogue.txt
};

struct ArtEntry {
  std::string title;
  std::string artist;
  std::string source;
  int source_line = 0;
};

struct Catalogue {
  bool placeholder = false;
  int issue_number = 0;
  std::string issue_title;
  std::string issue_date;
  std::array<ArticleEntry, kArticleCount> articles;
  std::array<ArtEntry, kArtPieces> art;
};

// Parses and checks catalogue.txt: every field width, every index present
// once, the magazine's fixed titles, safe source paths and save names.
Catalogue parse_catalogue(std::string_view text, const std::string& path, Problems& problems);

// What the build uses while the issue has no sources yet.
Catalogue placeholder_catalogue();

// "Quiverlight Issue 3 - Marrowind - March 1996"
std::string issue_banner(const Catalogue& catalogue);

// Checks a DOS 8.3 file name for the reader's save: returns the fault.
std::string save_name_fault(std::string_view name);
// Checks a source path: relative, inside the issue directory.
std::string source_path_fault(std::string_view path);

}  // namespace qvbuild
