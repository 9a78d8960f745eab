// Expanded memory for the track store, through the manager's calls of
// ems.h.
#include "sound/player/ems_tracks.h"

#include "sound/player/ems.h"

uint16_t track_ems_handle = 0;

namespace {

// Page n lands at frame offset n x 16 KiB, so page 2 starts at 0x8000. The first refusal ends the
// loop, leaving earlier pages mapped.
bool map_track_pages() {
  for (uint16_t page = 0; page < kEmsTrackPages; ++page)
    if (!ems_map(uint8_t(page), page, track_ems_handle)) return false;
  return true;
}

}  // namespace

bool ems_tracks_allocate(FarPtr* store) {
  uint16_t free_pages = 0, frame = 0;
  if (!ems_present()) return false;
  if (!ems_free_pages(&free_pages) || free_pages < kEmsTrackPages) return false;
  if (!ems_page_frame(&frame)) return false;
  if (!ems_allocate(kEmsTrackPages, &track_ems_handle)) return false;
  if (!map_track_pages()) return false;
  *store = MK_FP(frame, 0);
  return true;
}

void ems_tracks_free() {
  if (track_ems_handle != 0) ems_free(track_ems_handle);
  track_ems_handle = 0;
}

void ems_tracks_forget() { track_ems_handle = 0; }

void tracks_map_in() {
  if (track_ems_handle == 0) return;
  // Saving has to come first: after the mapping, the saved map would hold the track pages instead
  // of the foreground's.
  ems_save_map(track_ems_handle);
  map_track_pages();
}

void tracks_map_out() {
  if (track_ems_handle != 0) ems_restore_map(track_ems_handle);
}

// Uses the same handle's saved map as tracks_map_in, so the two pairs must not nest.
void ems_map_save() {
  if (track_ems_handle != 0) ems_save_map(track_ems_handle);
}

void ems_map_restore() {
  if (track_ems_handle != 0) ems_restore_map(track_ems_handle);
}
