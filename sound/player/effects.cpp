// Sample effects shared by every driver: effect files, the table of loaded
// effects, and the expanded-memory effect store of the mixing drivers.
#include "sound/player/effects.h"

#include "sound/player/ems.h"
#include "sound/player/mod_file.h"

EffectEntry effect_table[kMaxEffects];
uint16_t effect_count = 0;
uint16_t effect_store_handle = 0;
uint16_t effect_store_frame = 0;
uint16_t effect_store_pages = 0;
uint16_t next_paragraph = 0;

namespace {

constexpr uint16_t kParagraphBytes = 16;

// Seeks the open file; returns the new position.
uint32_t file_seek(uint8_t origin) {
  Regs r{};
  r.h.ah = 0x42;
  r.h.al = origin;
  r.x.bx = mod_file_handle();
  intdos(&r, &r);
  if (r.x.flags & CARRY_FLAG) return 0;
  return (uint32_t(r.x.dx) << 16) | r.x.ax;
}

// Takes a store of `pages` pages, or says why not.
bool take_store(uint16_t pages) {
  uint16_t free_pages = 0, frame = 0, handle = 0;
  if (!ems_present()) return false;
  if (!ems_free_pages(&free_pages) || free_pages < pages) return false;
  if (!ems_page_frame(&frame) || frame == 0) return false;
  if (!ems_allocate(pages, &handle)) return false;
  effect_store_handle = handle;
  effect_store_frame = frame;
  effect_store_pages = pages;
  next_paragraph = 0;
  effect_count = 0;
  return true;
}

// Copies `length` bytes of the open file to the store at `linear`, a new
// window each time the offset within the frame wraps (the linear offset is a
// whole number of pages there). Bytes the file no longer has are silence.
void copy_to_store(uint32_t linear, uint16_t length, uint8_t flip, EffectByteConversion convert) {
  FarPtr at = effect_store_window(linear);
  uint32_t left = length;
  while (left > 0) {
    uint32_t room = 0x10000u - at.off;
    uint16_t chunk = uint16_t(left < room ? left : room);
    uint16_t got = mod_read_bytes(at, chunk);
    if (got < chunk) far_fill(at + got, 0, uint16_t(chunk - got));
    if (flip || convert)
      for (uint16_t i = 0; i < got; ++i) {
        uint8_t b = uint8_t(peekb(at + i) ^ flip);
        pokeb(at + i, convert ? convert(b) : b);
      }
    left -= chunk;
    linear += chunk;
    if (left > 0) at = effect_store_window(linear);
  }
}

}  // namespace

bool effect_file_open(const char* name, uint16_t* length) {
  uint16_t dos_error = 0;
  if (!mod_file_open(name, &dos_error)) return false;
  uint32_t size = file_seek(2);
  file_seek(0);
  *length = uint16_t(size & 0xFFFE);
  return true;
}

uint16_t effect_store_load(const char* name, uint8_t flags, uint16_t pages, EffectByteConversion convert,
                           uint16_t* handle) {
  *handle = 0;
  uint16_t length = 0;
  if (!effect_file_open(name, &length)) return 1;
  if (effect_store_handle == 0 && !take_store(pages)) {
    mod_file_close();
    return 1;
  }
  // The table and the store have fixed sizes: a 65th effect, or one that
  // would run past the store's last page, is refused before anything is
  // written.
  uint32_t linear = uint32_t(next_paragraph) * kParagraphBytes;
  uint32_t store_bytes = uint32_t(effect_store_pages) * kEmsPageBytes;
  if (effect_count >= kMaxEffects || linear + length > store_bytes) {
    mod_file_close();
    return 1;
  }
  uint16_t entry = effect_count++;
  effect_table[entry].place = next_paragraph;
  effect_table[entry].length = length;
  next_paragraph = uint16_t(next_paragraph + length / kParagraphBytes + 1);
  // What the caller had mapped into the frame is there again afterwards.
  ems_save_map(effect_store_handle);
  copy_to_store(linear, length, uint8_t(flags & kEffectFlipSign), convert);
  ems_restore_map(effect_store_handle);
  mod_file_close();
  *handle = uint16_t(entry * 2);
  return 0;
}

const EffectEntry* effect_of_handle(uint16_t handle) {
  if (handle & 1) return nullptr;
  uint16_t entry = uint16_t(handle / 2);
  if (entry >= effect_count) return nullptr;
  return &effect_table[entry];
}

FarPtr effect_store_window(uint32_t linear) {
  uint16_t first = uint16_t(linear / kEmsPageBytes);
  for (uint8_t p = 0; p < kEmsPhysicalPages; ++p)
    if (first + p < effect_store_pages) ems_map(p, uint16_t(first + p), effect_store_handle);
  return MK_FP(effect_store_frame, uint16_t(linear % kEmsPageBytes));
}

void effect_store_free() {
  if (effect_store_handle != 0) ems_free(effect_store_handle);
  effect_store_forget();
}

void effect_store_forget() {
  effect_store_handle = 0;
  effect_store_frame = 0;
  effect_store_pages = 0;
  next_paragraph = 0;
  effect_table_clear();
}

void effect_table_clear() { effect_count = 0; }
