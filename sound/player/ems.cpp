// Expanded memory through int 67h.
#include "sound/player/ems.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int kEmsInterrupt = 0x67;

// The same register block goes in and comes back: AH carries the function number in and the
// manager's status out, so callers read their results from r only after this returns true, and
// leave the output argument untouched otherwise.
bool ems_call(Regs& r) {
  int86(kEmsInterrupt, &r, &r);
  return r.h.ah == 0;
}

}  // namespace

bool ems_present() {
  static const char kName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
  // Only the vector's segment counts; the handler's own offset is dropped, because the manager's
  // device header starts at offset 0 there.
  FarPtr driver = MK_FP(read_vector(kEmsInterrupt).seg, 10);
  char name[8];
  far_to_near(name, driver, sizeof name);
  return memcmp(name, kName, sizeof name) == 0;
}

bool ems_free_pages(uint16_t* pages) {
  Regs r{};
  r.h.ah = 0x42;
  if (!ems_call(r)) return false;
  *pages = r.x.bx;
  return true;
}

bool ems_page_frame(uint16_t* segment) {
  Regs r{};
  r.h.ah = 0x41;
  if (!ems_call(r)) return false;
  *segment = r.x.bx;
  return true;
}

bool ems_allocate(uint16_t pages, uint16_t* handle) {
  Regs r{};
  r.h.ah = 0x43;
  r.x.bx = pages;
  if (!ems_call(r)) return false;
  *handle = r.x.dx;
  return true;
}

bool ems_map(uint8_t physical, uint16_t logical, uint16_t handle) {
  Regs r{};
  r.h.ah = 0x44;
  r.h.al = physical;
  r.x.bx = logical;
  r.x.dx = handle;
  return ems_call(r);
}

bool ems_free(uint16_t handle) {
  Regs r{};
  r.h.ah = 0x45;
  r.x.dx = handle;
  return ems_call(r);
}

// The manager keeps one saved map per handle, so a save must be matched by its restore before the
// same handle is saved again.
bool ems_save_map(uint16_t handle) {
  Regs r{};
  r.h.ah = 0x47;
  r.x.dx = handle;
  return ems_call(r);
}

bool ems_restore_map(uint16_t handle) {
  Regs r{};
  r.h.ah = 0x48;
  r.x.dx = handle;
  return ems_call(r);
}
