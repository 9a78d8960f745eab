// The module loader of the mixing drivers: reads a 31-sample MOD file through
// DOS into one block of sample data and a store of de-duplicated 64-row
// tracks, with each note already turned into an index of the period table.
#include <cstring>

#include "sound/player/ems_tracks.h"
#include "sound/player/mod_file.h"
#include "sound/player/player_state.h"

uint8_t channel_count = 0;
uint8_t song_length = 0;
uint8_t restart_position = 0;
uint8_t track_count = 0;
uint8_t track_map[kMaxChannels][kOrderPositions];
FarPtr track_store;
SampleInfo mod_samples[kSampleCount];
uint16_t sample_block = 0;
uint16_t load_dos_error = 0;

namespace {

uint16_t pattern_segment;
ModHeader header;

uint16_t note_code(uint16_t period) {
  for (uint16_t i = 0; i < 48; ++i)
    if (period_table[0][i] <= period) return uint16_t(2 * i + 1);
  return 2 * 47 + 1;
}

// A file cell kept as a StoredCell: the period becomes its note code,
// except under tone portamento, which needs the period as its target.
void keep_stored_cell(FarPtr cell, const uint8_t file_cell[4]) {
  uint16_t period = uint16_t((file_cell[0] & 0x0F) << 8 | file_cell[1]);
  uint8_t sample = uint8_t((file_cell[0] & 0xF0) | (file_cell[2] >> 4));
  uint8_t command = uint8_t(file_cell[2] & 0x0F);
  uint16_t note = period;
  if (period != 0 && command != 3 && command != 5) note = note_code(period);
  pokew(cell, uint16_t(command << 12 | note));
  pokeb(cell + 2, sample);
  pokeb(cell + 3, file_cell[3]);
}

void clear_module() {
  channel_count = 0;
  song_length = 0;
  restart_position = 0;
  track_count = 0;
  memset(track_map, 0, sizeof track_map);
  memset(mod_samples, 0, sizeof mod_samples);
  track_store = FarPtr{};
  ems_tracks_forget();
  sample_block = 0;
  pattern_segment = 0;
  load_dos_error = 0;
}

// Each non-empty sample gets floor(length / 16) + 1 paragraphs, so at least
// one byte of room follows it; returns the total.
uint32_t place_samples() {
  uint32_t running = 0;
  for (int s = 0; s < kSampleCount; ++s) {
    const ModSampleHeader& h = header.samples[s];
    SampleInfo& info = mod_samples[s];
    info.length = h.length;
    info.finetune = h.finetune;
    info.volume = h.volume;
    info.loop_start = h.loop_start;
    info.loop_length = h.loop_length;
    info.location = uint16_t(running);
    if (h.length != 0) running += h.length / 16 + 1;
  }
  return running;
}

void read_sample_data() {
  for (int s = 0; s < kSampleCount; ++s) {
    const SampleInfo& info = mod_samples[s];
    uint16_t got = 0;
    if (info.length != 0) {
      FarPtr dst = MK_FP(info.location, 0);
      got = mod_read_bytes(dst, info.length);
      // Bytes the file did not have are silence rather than whatever the block held.
      if (got < info.length) far_fill(dst + got, 0, uint16_t(info.length - got));
    }
    // Bytes not kept (a 1-word sample, the tail of an over-long one) are
    // skipped so that the next sample starts where the file has it.
    if (got == info.length) mod_skip_bytes(header.samples[s].file_bytes - info.length);
  }
}

bool load_body(bool tracks_in_ems) {
  if (tracks_in_ems ? !ems_tracks_allocate(&track_store)
                    : !mod_dos_allocate(kModTrackStoreParagraphs, &track_store.seg))
    return false;
  if (!mod_dos_allocate(kModPatternBufferParagraphs, &pattern_segment)) return false;
  if (!mod_read_header(&header)) return false;
  uint32_t sample_paragraphs = place_samples();
  song_length = header.song_length;
  restart_position = header.restart_position;
  channel_count = uint8_t(mod_channels_for_signature(header.signature, false));
  if (channel_count == 0) return false;

  const ModTrackTarget target{track_store, &track_count, track_map, keep_stored_cell};
  if (!mod_read_patterns(header, channel_count, MK_FP(pattern_segment, 0), target)) return false;
  mod_dos_free(&pattern_segment);
  // Expanded memory is kept at its four pages.
  if (!tracks_in_ems) mod_dos_shrink(track_store.seg, uint16_t(track_count * kModTrackParagraphs));

  if (sample_paragraphs > 0xFFFF) return false;
  if (sample_paragraphs != 0) {
    if (!mod_dos_allocate(uint16_t(sample_paragraphs), &sample_block)) return false;
    for (SampleInfo& info : mod_samples) info.location = uint16_t(info.location + sample_block);
  }
  // A file that ends inside the sample data still loads.
  read_sample_data();
  return true;
}

}  // namespace

uint16_t load_module(const char* name, bool (*allocate_working)(), bool tracks_in_ems) {
  clear_module();
  if (!mod_file_open(name, &load_dos_error)) return 1;
  bool loaded = (!allocate_working || allocate_working()) && load_body(tracks_in_ems);
  mod_file_close();
  // What a file that did not load left half read is no module for play;
  // release gives its memory back.
  if (!loaded) channel_count = 0;
  return loaded ? 0 : 1;
}

void release_module() {
  mod_dos_free(&sample_block);
  mod_dos_free(&pattern_segment);
  // In expanded memory the store is the page frame, no block of DOS's.
  if (track_ems_handle != 0)
    ems_tracks_free();
  else
    mod_dos_free(&track_store.seg);
  track_store = FarPtr{};
}
