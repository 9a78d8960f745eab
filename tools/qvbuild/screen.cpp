// Growing and writing runs of screen lines.
#include "tools/qvbuild/screen.h"

namespace qvbuild {

// Shrinking drops the last rows and skips the loop. Old sizes are multiples of 160, so i starts on
// a character byte.
void ScreenText::resize(int rows) {
  const size_t old_size = bytes_.size();
  bytes_.resize(static_cast<size_t>(rows) * kLineBytes);
  for (size_t i = old_size; i < bytes_.size(); i += 2) {
    bytes_[i] = ' ';
    bytes_[i + 1] = kPlainAttribute;
  }
}

// Rows grow on demand, but the column must already be 0 to 79.
void ScreenText::set(int row, int column, uint8_t character, uint8_t attribute) {
  if (row >= rows()) resize(row + 1);
  bytes_[offset(row, column)] = character;
  bytes_[offset(row, column) + 1] = attribute;
}

}  // namespace qvbuild
