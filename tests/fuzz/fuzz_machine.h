// What the fuzz targets that run on the virtual PC share: a machine-time
// limit for every run, and the rules a loaded module must keep for the
// sequencer and mixers to stay inside its memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "machine/clock.h"

namespace machine {
class Machine;
}

namespace fuzz {

// A virtual PC for one input, as the tests' TempMachine, but its DOS
// directory is one folder kept for the whole process and emptied after
// every input: making and removing a folder for each input would cost more
// than many a run. The platform calls are bound to it while it lives, and
// the sound system's state is that of a freshly loaded program.
class FuzzMachine {
 public:
  FuzzMachine();
  ~FuzzMachine();
  FuzzMachine(const FuzzMachine&) = delete;
  FuzzMachine& operator=(const FuzzMachine&) = delete;

  machine::Machine& pc() { return *pc_; }
  void write_file(const char* name, std::string_view bytes);

 private:
  std::unique_ptr<machine::Machine> pc_;
};

// Stops the machine's run with status kOverrunStatus once `span` of
// machine time has passed from now, so a program that never ends shows as
// a fault instead of holding the fuzzer.
void limit_machine_time(machine::Machine& pc, machine::Nanos span);
constexpr int kOverrunStatus = 124;

// Turns a run that was stopped from outside (the limit above, a wild jump)
// into a fault.
void check_run_ended(machine::Machine& pc, const char* what);

// After a successful load_module: channel count, track numbers, sample
// headers and their place in the sample block, note codes in every track.
void check_loaded_module();

// While playing: every sounding voice plays a loaded sample, at a volume of
// at most 64, with a loop that is not empty, from an order position below 128.
void check_voices();

// The largest free block of conventional memory, in paragraphs; asked of
// DOS, so only from inside a run.
uint16_t free_paragraphs(machine::Machine& pc);

// Puts the Sound Blaster back end's and the sequencer's globals back to a
// freshly loaded program's, so one input's run cannot leak into the next.
void reset_driver_globals();

}  // namespace fuzz
