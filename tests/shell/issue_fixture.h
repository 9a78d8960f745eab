// What the magazine's key-script tests share: a directory of synthetic data
// files whose every line says where it comes from, and small readers of the
// screen captures.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/catalogue.h"
#include "tests/support/golden.h"
#include "tests/support/magazine_run.h"

namespace issue_fixture {

constexpr uint8_t kArticleAttribute = 0x0E;
constexpr uint8_t kArtAttribute = 0x0B;

inline std::string padded_line(const std::string& text, uint8_t attribute) {
  std::string line(160, '\0');
  for (int c = 0; c < 80; ++c) {
    line[c * 2] = c < int(text.size()) ? text[c] : ' ';
    line[c * 2 + 1] = char(attribute);
  }
  return line;
}

inline std::string article_text(int article, int line) {
  char text[40];
  std::snprintf(text, sizeof text, "Article %02d line %03d", article, line);
  return text;
}

inline std::string art_text(int piece, int line) {
  char text[40];
  std::snprintf(text, sizeof text, "Piece %d line %03d", piece, line);
  return text;
}

// The articles file for the compiled-in catalogue: every line names its
// article and line, so a test sees at once which line is on which row.
inline std::string synthetic_articles() {
  std::string bytes;
  for (int a = 0; a < kArticleCount; ++a)
    for (int l = 0; l < article_line_counts[a]; ++l) bytes += padded_line(article_text(a, l), kArticleAttribute);
  return bytes;
}

inline std::string synthetic_text_piece(int piece, int lines) {
  std::string bytes;
  for (int l = 0; l < lines; ++l) bytes += padded_line(art_text(piece, l), kArtAttribute);
  return bytes;
}

inline std::string synthetic_art() {
  std::string bytes;
  for (int p = 0; p < kArtPieces; ++p) bytes += synthetic_text_piece(p, art_line_counts[p]);
  return bytes;
}

// A fresh directory holding qv3.cfg (no music) and, as asked, the two data
// files; removed again at the end of the test.
class IssueDir {
 public:
  explicit IssueDir(bool with_articles = true, bool with_art = true) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-issue-XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    path_ = mkdtemp(name.data());
    write("qv3.cfg", std::string(16, '\0'));
    if (with_articles) write("articles.dat", synthetic_articles());
    if (with_art) write("art.dat", synthetic_art());
  }
  ~IssueDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  IssueDir(const IssueDir&) = delete;
  IssueDir& operator=(const IssueDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out << bytes;
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

 private:
  std::string path_;
};

inline MagazineRun run_in(const IssueDir& dir, const std::string& script) {
  return run_magazine({.key_script = script, .directory = dir.path()});
}

// Row n of a .txt capture.
inline std::string text_row(const std::string& capture, int row) {
  size_t start = 0;
  for (int r = 0; r < row; ++r) {
    start = capture.find('\n', start);
    if (start == std::string::npos) return "";
    ++start;
  }
  size_t end = capture.find('\n', start);
  return capture.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline int text_rows(const std::string& capture) {
  int rows = 0;
  for (char c : capture) rows += c == '\n';
  return rows;
}

// Character and attribute of a cell in a .bin capture of a text screen.
inline uint8_t cell_char(const std::string& bin, int column, int row) {
  return uint8_t(bin.at(row * 160 + column * 2));
}
inline uint8_t cell_attr(const std::string& bin, int column, int row) {
  return uint8_t(bin.at(row * 160 + column * 2 + 1));
}

// The characters of length cells from (column, row) of a .bin capture.
inline std::string cells_text(const std::string& bin, int column, int row, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += char(cell_char(bin, column + int(i), row));
  return text;
}

using golden::expect_golden;

}  // namespace issue_fixture
