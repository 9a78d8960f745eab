// The expanded memory manager (int 67h) as the drivers use it: the presence
// test, page counts, the page frame, a handle's pages mapped into the frame's
// four physical pages, and the page map saved and put back around work done
// from the tick interrupt. Each call returns true when the manager said yes
// (AH = 0).
#pragma once

#include <cstdint>

constexpr uint16_t kEmsPageBytes = 16384;
constexpr uint8_t kEmsPhysicalPages = 4;

// "EMMXXXX0" at offset 10 of the segment the int 67h vector points into.
bool ems_present();
bool ems_free_pages(uint16_t* pages);
bool ems_page_frame(uint16_t* segment);
bool ems_allocate(uint16_t pages, uint16_t* handle);
bool ems_map(uint8_t physical, uint16_t logical, uint16_t handle);
bool ems_free(uint16_t handle);
bool ems_save_map(uint16_t handle);
bool ems_restore_map(uint16_t handle);
