// Sample effects: one-shot sounds loaded from raw 8-bit files and played
// over the music. What every driver shares: the effect file, the table of
// loaded effects (a handle is the entry number x 2), and, for the drivers
// that mix in software, the effect store: one expanded-memory handle whose
// pages are reached through the page frame, four pages at a time.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "sound/player/ems.h"

constexpr int kMaxEffects = 64;
// load_sample's flag: the file holds unsigned 8-bit data, to be made signed.
constexpr uint8_t kEffectFlipSign = 0x80;
// Pages of the store: the 8-bit mixer's drivers hold 41 (656 KiB), the pan
// mixer's 37 (592 KiB).
constexpr uint16_t kEffectStorePages8 = 41;
constexpr uint16_t kEffectStorePagesPan = 37;

struct EffectEntry {
  uint16_t length;  // bytes, even
  uint32_t place;   // paragraph within the effect store, or a card address
};

extern EffectEntry effect_table[kMaxEffects];
extern uint16_t effect_count;

// The store: held while effect_store_handle is not 0.
extern uint16_t effect_store_handle;
extern uint16_t effect_store_frame;  // page frame segment
extern uint16_t effect_store_pages;
extern uint16_t next_paragraph;  // next free paragraph of the store

// Opens an effect file through the loader's read buffer (mod_file.h) and
// finds its length: the low 16 bits of the size, made even. False when the
// file cannot be opened; nothing stays open then.
bool effect_file_open(const char* name, uint16_t* length);

// How a file byte is kept: the sign flip is done first; the rest is the
// driver's (may be null: kept as it is).
using EffectByteConversion = uint8_t (*)(uint8_t byte);

// load_sample of the mixing drivers: the file into the store (allocated
// first when none is held, with `pages` pages), a new table entry. Returns
// the failure flag and puts the handle in *handle. Fails, writing nothing,
// when the file cannot be opened, there is no expanded memory manager, too
// few free pages or no page frame, the table is full, or the effect does
// not fit in what is left of the store.
uint16_t effect_store_load(const char* name, uint8_t flags, uint16_t pages, EffectByteConversion convert,
                           uint16_t* handle);

// The entry of a handle load_sample returned, or null for any other value.
const EffectEntry* effect_of_handle(uint16_t handle);

// Maps the four store pages from the one holding `linear` onto the frame's
// physical pages 0 to 3 (those past the store's end are left alone) and
// returns where `linear` is in the frame: at least 48 KiB after it can be
// read in one piece.
FarPtr effect_store_window(uint32_t linear);

// Reads an effect's bytes from the store at rising offsets, mapping the
// first window at `linear` and a new one each time the reading has run past
// the four pages it holds.
class EffectStoreReader {
 public:
  explicit EffectStoreReader(uint32_t linear) { move_to(linear); }
  int8_t byte(uint32_t linear) {
    if (linear - window_base_ > 0xFFFF) move_to(linear);
    return int8_t(peekb(MK_FP(effect_store_frame, uint16_t(linear - window_base_))));
  }

 private:
  void move_to(uint32_t linear) {
    effect_store_window(linear);
    window_base_ = linear - linear % kEmsPageBytes;
  }
  uint32_t window_base_ = 0;
};

// Gives the store's pages back and restarts the numbering at 0.
void effect_store_free();
// A store of a machine that is gone is not given back, only forgotten.
void effect_store_forget();

// The table alone, for a driver that keeps its effects elsewhere (the
// UltraSound's card memory): numbering restarts at 0.
void effect_table_clear();
