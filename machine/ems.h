// An expanded memory manager (LIM EMS 4.0 subset) on int 67h: 16 KiB logical
// pages mapped into four physical pages of the page frame at D000h.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/cpu.h"

namespace machine {

class Machine;

class Ems {
 public:
  static constexpr uint16_t kDriverSegment = 0x00E0;  // device header, "EMMXXXX0" at offset 10
  static constexpr uint16_t kPageBytes = 16384;
  static constexpr int kPhysicalPages = 4;

  Ems(Machine& machine, int total_pages);

  int free_pages() const;
  int total_pages() const { return int(pages_.size()); }

 private:
  struct Handle {
    bool used = false;
    std::vector<int> pages;  // logical page → index into pages_
    bool saved = false;
    std::array<int, kPhysicalPages> saved_map{};
  };
  // What a physical page shows: (handle, logical page), or -1 unmapped.
  struct Mapping {
    int handle = -1;
    int logical = -1;
  };

  void service(Regs& r);
  void map_page(int physical, int handle, int logical);
  void write_back(int physical);
  int storage_index(const Mapping& m) const;
  std::array<int, kPhysicalPages> current_map() const;
  void restore_map(const std::array<int, kPhysicalPages>& map);

  Machine& machine_;
  std::vector<std::vector<uint8_t>> pages_;
  std::vector<bool> page_used_;
  std::vector<Handle> handles_;
  std::array<Mapping, kPhysicalPages> frame_{};
};

}  // namespace machine
