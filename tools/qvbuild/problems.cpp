// Fault messages in the "path:line: message" form editors can jump to.
#include "tools/qvbuild/problems.h"

namespace qvbuild {

void Problems::add(const std::string& path, int line, const std::string& message) {
  messages_.push_back(path + ":" + std::to_string(line) + ": " + message);
}

void Problems::add(const std::string& path, const std::string& message) { messages_.push_back(path + ": " + message); }

}  // namespace qvbuild
