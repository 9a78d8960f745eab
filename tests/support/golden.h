// Golden files: the exact bytes a behaviour must give, kept under
// tests/golden. QV_UPDATE_GOLDEN=1 writes them anew instead of comparing.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace golden {

inline void expect_golden(const std::string& name, const std::string& bytes) {
  std::string path = std::string(QV_SOURCE_DIR) + "/tests/golden/" + name;
  if (std::getenv("QV_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << bytes;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(expected.empty()) << "no golden file " << path << " (QV_UPDATE_GOLDEN=1 makes it)";
  EXPECT_TRUE(expected == bytes) << "bytes differ from " << path;
}

}  // namespace golden
