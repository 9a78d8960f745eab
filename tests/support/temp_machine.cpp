// The temporary-folder machine of the tests.
#include "tests/support/temp_machine.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "platform/platform.h"
#include "platform/runtime.h"
#include "sound/setup/music.h"

TempMachine::TempMachine(const std::function<void(machine::MachineConfig&)>& adjust) {
  char pattern[] = "/tmp/qv_test_XXXXXX";
  char* made = mkdtemp(pattern);
  if (!made) throw std::runtime_error("no temporary directory");
  dir_ = made;
  machine::MachineConfig config;
  config.directory = dir_;
  if (adjust) adjust(config);
  pc_ = std::make_unique<machine::Machine>(config);
  platform::attach(pc_.get());
  // As if the program under test had just been loaded onto the new PC.
  reset_sound_run_state();
}

TempMachine::~TempMachine() {
  // Not detached: a machine made to replace this one is attached already.
  pc_.reset();
  std::filesystem::remove_all(dir_);
}

void TempMachine::write_file(const std::string& name, const std::string& bytes) {
  std::ofstream out(path(name), std::ios::binary);
  out << bytes;
}

std::string TempMachine::memory(uint16_t segment, uint16_t offset, uint32_t count) {
  std::string out;
  uint32_t linear = (uint32_t(segment) << 4) + offset;
  for (uint32_t i = 0; i < count; ++i) out += char(pc_->memory().read8((linear + i) & 0xFFFFF));
  return out;
}

uint16_t largest_free_block() {
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = 0xFFFF;
  intdos(&r, &r);
  return r.x.bx;
}
