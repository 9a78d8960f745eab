// Screen lines as the program shows them: 80 cells of character byte and
// attribute byte, 160 bytes a line, lines back to back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvbuild {

constexpr int kColumns = 80;
constexpr int kLineBytes = 160;
constexpr uint8_t kPlainAttribute = 0x07;  // light grey on black

// A run of screen lines, filled with spaces in attribute 07h until written.
class ScreenText {
 public:
  explicit ScreenText(int rows = 0) { resize(rows); }
  int rows() const { return static_cast<int>(bytes_.size() / kLineBytes); }
  void resize(int rows);
  uint8_t character(int row, int column) const { return bytes_[offset(row, column)]; }
  uint8_t attribute(int row, int column) const { return bytes_[offset(row, column) + 1]; }
  void set(int row, int column, uint8_t character, uint8_t attribute);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  static size_t offset(int row, int column) { return static_cast<size_t>(row) * kLineBytes + column * 2; }
  std::vector<uint8_t> bytes_;
};

}  // namespace qvbuild
