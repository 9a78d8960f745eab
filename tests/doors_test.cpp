// The rooms of the source tree and the doors between them, read from the
// sources: each room includes only the rooms it may (the program's rooms
// never the machine or the hosts), no include climbs out of its room with
// "..", and the graph of the includes that are there has no loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Each room and the rooms it may include besides itself. The sound room is
// kept as its parts, which must not loop either.
const std::map<std::string, std::set<std::string>> kDoors = {
    {"x86", {}},
    {"machine", {"x86"}},
    {"platform", {"x86", "machine"}},
    {"data", {"platform", "x86"}},
    {"ui", {"data", "platform", "x86"}},
    {"content", {"ui", "data", "platform", "x86"}},
    {"sound/player", {"platform", "x86"}},
    {"sound/hw", {"platform", "x86"}},
    {"sound/setup", {"sound/hw", "platform", "x86"}},
    {"sound/output", {"sound/setup", "sound/player", "sound/hw", "platform", "x86"}},
    {"shell", {"content", "ui", "data", "sound/setup", "platform", "x86"}},
    {"qvplay", {"sound/setup", "sound/player", "platform", "x86"}},
    {"host", {"machine", "platform", "x86", "shell", "qvplay", "sound/setup"}},
    {"tools", {"machine", "x86", "sound/player"}},  // the tempo limits the scores are written for
};
// The headers of the platform door are what the program sees of it: they
// may name nothing of the machine.
const std::set<std::string> kPlatformHeaderDoors = {"x86"};

const char* const kSourceRooms[] = {"x86",   "machine", "platform", "data", "ui",   "content",
                                    "sound", "shell",   "qvplay",   "host", "tools"};

std::string room_of(const std::string& path) {
  size_t slash = path.find('/');
  if (slash == std::string::npos) return "";
  std::string top = path.substr(0, slash);
  if (top != "sound") return top;
  size_t next = path.find('/', slash + 1);
  return next == std::string::npos ? "" : path.substr(0, next);
}

struct Include {
  std::string file;  // relative to the source root
  int line;
  std::string target;
};

std::vector<Include> quoted_includes() {
  const fs::path root = QV_SOURCE_DIR;
  const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  std::vector<Include> found;
  for (const char* room : kSourceRooms) {
    if (!fs::exists(root / room)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / room)) {
      std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      std::string file = fs::relative(entry.path(), root).generic_string();
      std::ifstream in(entry.path());
      std::string text;
      for (int line = 1; std::getline(in, text); ++line) {
        std::smatch m;
        if (std::regex_search(text, m, include_line)) found.push_back({file, line, m[1]});
      }
    }
  }
  return found;
}

TEST(Doors, EveryRoomIncludesOnlyWhatItMay) {
  std::vector<Include> includes = quoted_includes();
  ASSERT_FALSE(includes.empty());
  for (const Include& inc : includes) {
    std::string from = room_of(inc.file);
    std::string where = inc.file + ":" + std::to_string(inc.line) + " includes \"" + inc.target + "\"";
    ASSERT_TRUE(kDoors.count(from)) << inc.file << ": a room the doors do not know; give it its doors here";
    EXPECT_EQ(inc.target.find(".."), std::string::npos) << where << ": an include must not climb out of its room";
    // Without a room (a file beside the includer) the include stays at home.
    if (inc.target.find('/') == std::string::npos) continue;
    std::string to = room_of(inc.target);
    if (to == from) continue;
    const std::set<std::string>& may =
        from == "platform" && inc.file.ends_with(".h") ? kPlatformHeaderDoors : kDoors.at(from);
    EXPECT_TRUE(may.count(to)) << where << ": " << from << " may not include " << (to.empty() ? inc.target : to);
  }
}

TEST(Doors, NoRoomsIncludeEachOtherInALoop) {
  std::map<std::string, std::set<std::string>> graph;
  for (const Include& inc : quoted_includes()) {
    std::string from = room_of(inc.file), to = room_of(inc.target);
    if (!from.empty() && !to.empty() && from != to) graph[from].insert(to);
  }
  // Depth-first; a room met again while still on the path closes a loop.
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::function<void(const std::string&)> visit = [&](const std::string& room) {
    state[room] = 1;
    path.push_back(room);
    for (const std::string& next : graph[room]) {
      if (state[next] == 1) {
        std::string loop;
        for (const std::string& r : path) loop += r + " -> ";
        ADD_FAILURE() << "include loop: " << loop << next;
      } else if (state[next] == 0) {
        visit(next);
      }
    }
    path.pop_back();
    state[room] = 2;
  };
  for (const auto& [room, _] : graph)
    if (state[room] == 0) visit(room);
}

}  // namespace
