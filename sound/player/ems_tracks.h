// The track store in expanded memory (Sound Blaster 16 and Pro AudioSpectrum
// drivers): four 16 KiB pages of one EMS handle mapped into the page frame,
// which then is the 64 KiB store itself. Whatever the foreground maps into
// the frame is put back around every use at interrupt time.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr uint16_t kEmsTrackPages = 4;

// The handle holding the tracks; 0 while the tracks are in DOS memory.
extern uint16_t track_ems_handle;

// Checks for the expanded memory manager ("EMMXXXX0" at offset 10 of the
// segment of vector 67h) and 4 unallocated pages, gets the page frame,
// allocates the pages and maps logical pages 0..3 to physical pages 0..3.
// *store becomes the frame. False when any of it cannot be had; a handle
// already allocated stays with track_ems_handle until ems_tracks_free.
bool ems_tracks_allocate(FarPtr* store);
// Gives the pages back (nothing when no handle is held).
void ems_tracks_free();
// A handle of a machine that is gone is not freed, only forgotten.
void ems_tracks_forget();

// Around the row reader: the handle's page map saved and the four track
// pages mapped; then the saved map put back. Nothing while no handle is held.
void tracks_map_in();
void tracks_map_out();

// The page map saved and put back around other interrupt-time work that
// maps pages (the mixer's sample effects). Nothing while no handle is held.
void ems_map_save();
void ems_map_restore();
