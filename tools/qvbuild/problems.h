// Collects the faults found in the sources so that one run reports
// all of them, each naming its file (and line where there is one).
#pragma once

#include <string>
#include <vector>

namespace qvbuild {

class Problems {
 public:
  void add(const std::string& path, int line, const std::string& message);
  void add(const std::string& path, const std::string& message);
  bool any() const { return !messages_.empty(); }
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace qvbuild
