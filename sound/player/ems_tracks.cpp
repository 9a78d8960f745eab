// Expanded memory for the track store, through the EMS driver on int 67h
// (AH = 0 on return is success).
#include "sound/player/ems_tracks.h"

#include <cstring>

uint16_t track_ems_handle = 0;

namespace {

constexpr uint8_t kEmsVector = 0x67;
constexpr uint16_t kEmsNameOffset = 10;
constexpr char kEmsName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};

enum EmsFunction : uint8_t {
  EMS_PAGE_FRAME = 0x41,
  EMS_PAGE_COUNTS = 0x42,
  EMS_ALLOCATE = 0x43,
  EMS_MAP = 0x44,
  EMS_FREE = 0x45,
  EMS_SAVE_MAP = 0x47,
  EMS_RESTORE_MAP = 0x48,
};

bool ems_call(uint8_t function, Regs& r) {
  r.h.ah = function;
  int86(kEmsVector, &r, &r);
  return r.h.ah == 0;
}

bool ems_present() {
  char name[sizeof kEmsName];
  far_to_near(name, MK_FP(read_vector(kEmsVector).seg, kEmsNameOffset), sizeof name);
  return memcmp(name, kEmsName, sizeof name) == 0;
}

bool map_track_pages() {
  for (uint16_t page = 0; page < kEmsTrackPages; ++page) {
    Regs r{};
    r.h.al = uint8_t(page);
    r.x.bx = page;
    r.x.dx = track_ems_handle;
    if (!ems_call(EMS_MAP, r)) return false;
  }
  return true;
}

void handle_call(uint8_t function) {
  if (track_ems_handle == 0) return;
  Regs r{};
  r.x.dx = track_ems_handle;
  ems_call(function, r);
}

}  // namespace

bool ems_tracks_allocate(FarPtr* store) {
  if (!ems_present()) return false;
  Regs r{};
  if (!ems_call(EMS_PAGE_COUNTS, r) || r.x.bx < kEmsTrackPages) return false;
  r = Regs{};
  if (!ems_call(EMS_PAGE_FRAME, r)) return false;
  uint16_t frame = r.x.bx;
  r = Regs{};
  r.x.bx = kEmsTrackPages;
  if (!ems_call(EMS_ALLOCATE, r)) return false;
  track_ems_handle = r.x.dx;
  if (!map_track_pages()) return false;
  *store = MK_FP(frame, 0);
  return true;
}

void ems_tracks_free() {
  handle_call(EMS_FREE);
  track_ems_handle = 0;
}

void ems_tracks_forget() { track_ems_handle = 0; }

void tracks_map_in() {
  if (track_ems_handle == 0) return;
  handle_call(EMS_SAVE_MAP);
  map_track_pages();
}

void tracks_map_out() { handle_call(EMS_RESTORE_MAP); }

void ems_map_save() { handle_call(EMS_SAVE_MAP); }

void ems_map_restore() { handle_call(EMS_RESTORE_MAP); }
