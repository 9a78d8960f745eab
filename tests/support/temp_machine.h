// A virtual PC whose DOS current directory is a fresh temporary folder,
// removed again with the object; the platform calls are bound to it while
// it lives, and the sound system's state is that of a freshly loaded
// program. adjust may change the machine's settings first (its directory
// is already set).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "machine/machine.h"

class TempMachine {
 public:
  explicit TempMachine(const std::function<void(machine::MachineConfig&)>& adjust = {});
  ~TempMachine();
  TempMachine(const TempMachine&) = delete;
  TempMachine& operator=(const TempMachine&) = delete;

  machine::Machine& pc() { return *pc_; }
  const std::string& dir() const { return dir_; }
  std::filesystem::path path(const std::string& name) const { return std::filesystem::path(dir_) / name; }
  void write_file(const std::string& name, const std::string& bytes);
  // Bytes of PC memory at segment:offset (linear, wrapping at 1 MiB).
  std::string memory(uint16_t segment, uint16_t offset, uint32_t count);

 private:
  std::string dir_;
  std::unique_ptr<machine::Machine> pc_;
};

// The largest block DOS could give the running program now, in paragraphs
// (48h asking for FFFFh): what a test compares to see memory given back.
uint16_t largest_free_block();

// The name the player and driver tests know it by.
using PlayerMachine = TempMachine;
