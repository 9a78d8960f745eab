// The article file: screen lines of articles 0-11 back to back, no header.
// An article is found by adding up the line counts of the ones before it.
#include "content/articles.h"

#include <cstring>

#include "content/catalogue.h"
#include "data/builtin.h"
#include "platform/dos_lib.h"
#include "ui/screen.h"
#include "ui/stop.h"

const int16_t* article_line_table = article_line_counts;

namespace {
constexpr uint8_t kBlankAttribute = 0x07;

void blank_line(uint8_t* line) {
  for (int i = 0; i < kLineBytes; i += 2) {
    line[i] = ' ';
    line[i + 1] = kBlankAttribute;
  }
}
}  // namespace

void read_screen_lines(DosFile* file, int16_t count) {
  uint8_t line[kLineBytes];
  count = buffer_lines(count);
  for (int16_t n = 0; n < count; ++n) {
    // A short or damaged file must not leave the previous article's lines
    // in view: whatever the read did not deliver is shown as blank.
    if (file == nullptr || file_read(line, kLineBytes, 1, file) != 1) blank_line(line);
    far_from_near(offscreen_buffer + n * kLineBytes, line, kLineBytes);
  }
}

void load_article(int16_t index) {
  DosFile* file = file_open("articles.dat", "rb");
  if (file == nullptr) stop_missing_file("ERROR: ARTICLES.DAT missing\n\n");

  int32_t offset = 0;
  for (int16_t j = 0; j < index; ++j) offset += int32_t(article_line_table[j]) * kLineBytes;
  // After a failed seek the file would be read from the wrong place, so
  // the article comes out blank instead.
  bool positioned = file_seek(file, offset) == 0;
  read_screen_lines(positioned ? file : nullptr, article_line_table[index]);
  file_close(file);
}

void draw_reader_frame(int16_t index) {
  draw_image(reader_frame_image, sizeof reader_frame_image);
  draw_text(1, 22, article_titles[index], 7);
  draw_text(43, 22, article_authors[index], 7);
}

namespace {
// The save name with its extension replaced: the file is first written
// under NAME.$$$, so a failed save never leaves a half-written article
// under the real one; the older save steps aside as NAME.BAK while the new
// one takes its name.
void name_with_extension(const char* name, const char* extension, char* out) {
  int n = 0;
  while (name[n] != 0 && name[n] != '.' && n < 8) {
    out[n] = name[n];
    ++n;
  }
  out[n] = '.';
  std::memcpy(out + n + 1, extension, 4);
}

bool write_article_text(const char* name, int16_t index) {
  DosFile* file = file_open(name, "w");
  if (file == nullptr) return false;

  bool ok = true;
  size_t banner_length = strnlen(issue_banner, sizeof issue_banner);
  if (file_write(issue_banner, 1, banner_length, file) != banner_length) ok = false;
  if (file_putc('\n', file) == DOS_EOF) ok = false;

  uint8_t line[kLineBytes];
  char text[80];
  int16_t count = buffer_lines(article_line_table[index]);
  for (int16_t n = 0; n < count && ok; ++n) {
    far_to_near(line, offscreen_buffer + n * kLineBytes, kLineBytes);
    for (int c = 0; c < 80; ++c) text[c] = char(line[c * 2]);
    if (file_write(text, 1, 80, file) != 80) ok = false;
    if (file_putc('\n', file) == DOS_EOF) ok = false;
  }
  if (file_close(file) != 0) ok = false;
  return ok;
}

}  // namespace

bool save_article(int16_t index) {
  if (index < 0 || index >= kArticleCount) return false;
  const char* name = article_save_names[index];
  char temp[13], older[13];
  name_with_extension(name, "$$$", temp);
  name_with_extension(name, "BAK", older);

  if (!write_article_text(temp, index)) {
    file_remove(temp);
    return false;  // an older save under the real name is untouched
  }
  // A rename does not replace a file, and deleting the older save first
  // would leave no save at all if the program stopped between the two: the
  // older one steps aside as NAME.BAK instead, and goes only once the new
  // one stands under the name.
  bool had_older = false;
  if (DosFile* existing = file_open(name, "rb")) {
    file_close(existing);
    file_remove(older);  // left by a save that was cut short
    had_older = file_rename(name, older) == 0;
    if (!had_older) {
      file_remove(temp);
      return false;  // it cannot step aside, so it stays as it is
    }
  }
  if (file_rename(temp, name) != 0) {
    if (had_older) file_rename(older, name);
    file_remove(temp);
    return false;
  }
  if (had_older) file_remove(older);
  return true;
}
