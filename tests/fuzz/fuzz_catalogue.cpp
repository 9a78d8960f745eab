// Fuzz target: catalogue.txt through the issue builder's catalogue reader.
// What it accepts must name only safe source paths and DOS save names.
#include <string>

#include "tests/fuzz/fuzz_support.h"
#include "tools/qvbuild/catalogue.h"

namespace fuzz_catalogue_target {

// Messages are checked for every input, the entries only for a catalogue that raised no problem.
int run(const uint8_t* data, size_t size) {
  qvbuild::Problems problems;
  qvbuild::Catalogue catalogue = qvbuild::parse_catalogue(fuzz_text(data, size), "catalogue.txt", problems);
  for (const std::string& message : problems.messages())
    fuzz_check(message.rfind("catalogue.txt", 0) == 0, "a fault names the file");
  // A refused catalogue may still hold entries that break the limits below, so the checks stop
  // here for it.
  if (problems.any()) return 0;

  // The fault functions return an empty string for a name they accept. A title or author exactly
  // as long as its field's width still passes.
  for (const qvbuild::ArticleEntry& a : catalogue.articles) {
    fuzz_check(qvbuild::source_path_fault(a.source).empty(), "accepted article sources stay in the issue");
    fuzz_check(qvbuild::save_name_fault(a.save_name).empty(), "accepted save names are DOS names");
    fuzz_check(int(a.title.size()) <= qvbuild::kArticleTitleWidth, "article title fits its field");
    fuzz_check(int(a.author.size()) <= qvbuild::kArticleAuthorWidth, "article author fits its field");
  }
  // Art entries are held to the source path rule and their own two widths; no save name is checked
  // for them.
  for (const qvbuild::ArtEntry& a : catalogue.art) {
    fuzz_check(qvbuild::source_path_fault(a.source).empty(), "accepted art sources stay in the issue");
    fuzz_check(int(a.title.size()) <= qvbuild::kArtTitleWidth, "art title fits its field");
    fuzz_check(int(a.artist.size()) <= qvbuild::kArtArtistWidth, "art artist fits its field");
  }
  // The banner is made from the catalogue as a whole, so it is checked once, even when both lists
  // are empty.
  fuzz_check(int(qvbuild::issue_banner(catalogue).size()) <= qvbuild::kBannerWidth, "the banner fits its row");
  return 0;
}

}  // namespace fuzz_catalogue_target

int fuzz_catalogue(const uint8_t* data, size_t size) { return fuzz_catalogue_target::run(data, size); }
