// Faults injected into the virtual DOS from inside a run: a routine put in
// front of int 21h sees every call first and decides whether, and with
// which registers, DOS itself runs it. Used from a test's program, before
// the code under test starts:
//
//   dos_faults::install(dos_faults::full_disk(100));   // 100 bytes of room
//   dos_faults::install(dos_faults::kill_at(3));       // killed at the 3rd change
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "machine/cpu.h"
#include "machine/dos.h"
#include "machine/machine.h"
#include "platform/runtime.h"

namespace dos_faults {

// Runs the call through DOS.
using Dos = std::function<void(machine::Regs&)>;
using Filter = std::function<void(machine::Regs& r, const Dos& dos)>;

// Puts the filter in front of the DOS of the machine the program runs on.
inline void install(Filter filter) {
  constexpr machine::FarAddress kHook{0x0060, 0x0000};
  machine::Machine& pc = platform::current_machine();
  machine::FarAddress dos_entry = pc.cpu().vector(0x21);
  pc.cpu().place(kHook, [&pc, dos_entry, filter](machine::Regs& r) {
    filter(r, [&pc, dos_entry](machine::Regs& regs) { pc.cpu().call_far(dos_entry, regs); });
  });
  pc.cpu().set_vector(0x21, kHook);
}

// Calls that change what the disk holds: create, write, close, delete, rename.
inline bool changes_disk(const machine::Regs& r) {
  switch (r.h.ah) {
    case 0x3C:
    case 0x40:
    case 0x3E:
    case 0x41:
    case 0x56:
      return r.h.ah != 0x40 || r.x.bx >= machine::Dos::kFirstFileHandle;
    default:
      return false;
  }
}

// A disk with room for `room` more bytes of file data: a write beyond it
// ends short without an error, as DOS reports a full disk.
inline Filter full_disk(uint32_t room) {
  auto left = std::make_shared<uint32_t>(room);
  return [left](machine::Regs& r, const Dos& dos) {
    if (r.h.ah != 0x40 || r.x.bx < machine::Dos::kFirstFileHandle || r.x.cx == 0) return dos(r);
    uint16_t asked = r.x.cx;
    if (*left == 0) {
      r.x.ax = 0;
      machine::set_carry(r, false);
      return;
    }
    r.x.cx = uint16_t(std::min<uint32_t>(asked, *left));
    dos(r);
    *left -= r.x.ax;
    r.x.cx = asked;
  };
}

// The process killed just before its n-th call that changes the disk
// (counting from 1); `counted` (if given) learns how many such calls came.
inline Filter kill_at(int n, std::shared_ptr<int> counted = nullptr) {
  if (!counted) counted = std::make_shared<int>(0);
  *counted = 0;
  return [n, counted](machine::Regs& r, const Dos& dos) {
    if (changes_disk(r) && ++*counted == n) throw machine::MachineStop{143, "killed"};
    dos(r);
  };
}

}  // namespace dos_faults
