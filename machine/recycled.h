// Large tables a machine zeroes at power-on (its memory, the port map), kept
// when a machine goes for the next one to take, so that a process making
// machine after machine (the tests, the fuzz targets) refills memory it
// already has instead of faulting in fresh pages each time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace machine {

template <class T>
class Recycled {
 public:
  // n elements, every one `fill`. A table given back as clean already
  // holds nothing but `fill`.
  static std::vector<T> take(size_t n, T fill) {
    std::vector<Kept>& spare = shelf();
    for (size_t i = 0; i < spare.size(); ++i) {
      if (spare[i].table.size() != n) continue;
      Kept k = std::move(spare[i]);
      spare.erase(spare.begin() + std::ptrdiff_t(i));
      if (!k.clean) std::fill(k.table.begin(), k.table.end(), fill);
      return std::move(k.table);
    }
    return std::vector<T>(n, fill);
  }
  static void give_back(std::vector<T>&& v, bool clean = false) {
    std::vector<Kept>& spare = shelf();
    if (!v.empty() && spare.size() < kKept) spare.push_back(Kept{std::move(v), clean});
  }

 private:
  struct Kept {
    std::vector<T> table;
    bool clean;
  };
  static constexpr size_t kKept = 4;
  static std::vector<Kept>& shelf() {
    static std::vector<Kept> spare;
    return spare;
  }
};

}  // namespace machine
