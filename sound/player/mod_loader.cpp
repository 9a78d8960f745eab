// The module loader of the mixing drivers: reads a 31-sample MOD file through
// DOS into one block of sample data and a store of de-duplicated 64-row
// tracks, with each note already turned into an index of the period table.
#include <cstring>

#include "platform/dos_lib.h"
#include "sound/player/player_state.h"

uint8_t channel_count = 0;
uint8_t song_length = 0;
uint8_t restart_position = 0;
uint8_t track_count = 0;
uint8_t track_map[kMaxChannels][kOrderPositions];
FarPtr track_store;
SampleInfo samples[kSampleCount];
uint16_t sample_block = 0;
uint16_t load_dos_error = 0;

namespace {

constexpr uint16_t kReadBufferBytes = 256;
constexpr uint16_t kTrackStoreParagraphs = 0x1000;  // 256 tracks
constexpr uint16_t kPatternBufferParagraphs = 0x80;  // eight tracks side by side
constexpr uint16_t kTrackParagraphs = kTrackBytes / 16;
constexpr uint8_t kMaxTracks = 255;                   // the track count is 8 bits wide
constexpr uint16_t kMaxSampleBytes = 65534;           // offsets within a sample are 16 bits
constexpr uint16_t kDosErrorPathNotFound = 0x03;

uint16_t file_handle;
FarPtr read_buffer;
uint16_t read_pos;    // wraps to 0 after 256, which asks for the next DOS read
uint16_t read_count;  // bytes the last DOS read delivered
uint16_t pattern_segment;
uint8_t order_table[kOrderPositions];

bool dos_failed(const Regs& r) { return (r.x.flags & CARRY_FLAG) != 0; }

bool dos_allocate(uint16_t paragraphs, uint16_t* segment) {
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = paragraphs;
  intdos(&r, &r);
  if (dos_failed(r)) return false;
  *segment = r.x.ax;
  return true;
}

void dos_free(uint16_t* segment) {
  if (*segment == 0) return;
  Regs r{};
  r.h.ah = 0x49;
  r.x.es = *segment;
  intdos(&r, &r);
  *segment = 0;
}

void dos_shrink(uint16_t segment, uint16_t paragraphs) {
  Regs r{};
  r.h.ah = 0x4A;
  r.x.es = segment;
  r.x.bx = paragraphs;
  intdos(&r, &r);
}

void dos_close(uint16_t handle) {
  Regs r{};
  r.h.ah = 0x3E;
  r.x.bx = handle;
  intdos(&r, &r);
}

void refill_read_buffer() {
  Regs r{};
  r.h.ah = 0x3F;
  r.x.bx = file_handle;
  r.x.cx = kReadBufferBytes;
  r.x.ds = read_buffer.seg;
  r.x.dx = read_buffer.off;
  intdos(&r, &r);
  read_count = dos_failed(r) ? 0 : r.x.ax;
}

// Copies up to count bytes of the file (count even) to dst through the read
// buffer; returns how many the file still had.
uint16_t read_bytes(FarPtr dst, uint16_t count) {
  uint16_t done = 0;
  while (done < count) {
    if (read_pos == 0) refill_read_buffer();
    if (read_pos >= read_count) break;
    uint16_t chunk = uint16_t(read_count - read_pos);
    if (chunk > count - done) chunk = uint16_t(count - done);
    if (!dst.is_null()) far_copy(dst + done, read_buffer + read_pos, chunk);
    done = uint16_t(done + chunk);
    read_pos = uint16_t((read_pos + chunk) & (kReadBufferBytes - 1));
  }
  return done;
}

// A header number: two bytes, high byte first. Fails at the end of the file.
bool read_word(uint16_t* value) {
  if (read_pos == 0) refill_read_buffer();
  if (read_pos >= read_count) return false;
  uint8_t high = read_buffer[read_pos];
  // A file of odd length leaves one byte; its partner reads as 0.
  uint8_t low = read_pos + 1 < read_count ? uint8_t(read_buffer[uint16_t(read_pos + 1)]) : 0;
  read_pos = uint16_t((read_pos + 2) & (kReadBufferBytes - 1));
  *value = uint16_t(high << 8 | low);
  return true;
}

bool skip_bytes(uint32_t count) {
  while (count > 0) {
    uint16_t chunk = count > 0x8000 ? 0x8000 : uint16_t(count);
    if (read_bytes(FarPtr{}, chunk) != chunk) return false;
    count -= chunk;
  }
  return true;
}

uint16_t note_code(uint16_t period) {
  for (uint16_t i = 0; i < 48; ++i)
    if (period_table[0][i] <= period) return uint16_t(2 * i + 1);
  return 2 * 47 + 1;
}

void clear_module() {
  channel_count = 0;
  song_length = 0;
  restart_position = 0;
  track_count = 0;
  memset(track_map, 0, sizeof track_map);
  memset(samples, 0, sizeof samples);
  track_store = FarPtr{};
  sample_block = 0;
  pattern_segment = 0;
  load_dos_error = 0;
}

// The header lengths of the samples in bytes, as they stand in the file.
uint32_t sample_file_bytes[kSampleCount];

bool read_sample_headers(uint32_t* paragraphs) {
  uint32_t running = 0;
  for (int s = 0; s < kSampleCount; ++s) {
    uint16_t length_words, tune_volume, loop_start_words, loop_length_words;
    if (!skip_bytes(22) || !read_word(&length_words) || !read_word(&tune_volume) ||
        !read_word(&loop_start_words) || !read_word(&loop_length_words))
      return false;
    SampleInfo& info = samples[s];
    sample_file_bytes[s] = uint32_t(length_words) * 2;
    uint32_t length = length_words <= 1 ? 0 : sample_file_bytes[s];
    // Longer samples cannot be addressed from one paragraph: keep the first 65,534 bytes.
    if (length > kMaxSampleBytes) length = kMaxSampleBytes;
    info.length = uint16_t(length);
    info.finetune = uint8_t((tune_volume >> 8) & 0x0F);
    info.volume = uint8_t(tune_volume) > 64 ? 64 : uint8_t(tune_volume);
    uint32_t loop_start = uint32_t(loop_start_words) * 2;
    uint32_t loop_length = uint32_t(loop_length_words) * 2;
    // A loop reaching past the sample's data is cut at its end, or dropped when none of it is left.
    if (loop_start >= length) {
      loop_start = 0;
      loop_length = 0;
    } else if (loop_start + loop_length > length) {
      loop_length = length - loop_start;
    }
    info.loop_start = uint16_t(loop_start);
    info.loop_length = uint16_t(loop_length);
    info.location = uint16_t(running);
    if (length != 0) running += length / 16 + 1;
  }
  *paragraphs = running;
  return true;
}

// Stores track k of the pattern buffer once; returns its number, or -1 when
// the store already holds the most tracks an 8-bit count can number.
int store_track(uint8_t k) {
  uint8_t candidate[kTrackBytes];
  uint8_t stored[kTrackBytes];
  far_to_near(candidate, MK_FP(pattern_segment, uint16_t(k * kTrackBytes)), kTrackBytes);
  for (int t = 0; t < track_count; ++t) {
    far_to_near(stored, track_store + t * kTrackBytes, kTrackBytes);
    if (memcmp(candidate, stored, kTrackBytes) == 0) return t;
  }
  // More distinct tracks than the count can hold: fail the load rather than wrap the count.
  if (track_count == kMaxTracks) return -1;
  far_from_near(track_store + track_count * kTrackBytes, candidate, kTrackBytes);
  return track_count++;
}

bool read_patterns(uint16_t pattern_total) {
  for (uint16_t p = 0; p < pattern_total; ++p) {
    far_fill(MK_FP(pattern_segment, 0), 0, kPatternBufferParagraphs * 16);
    for (uint16_t row = 0; row < kTrackRows; ++row) {
      for (uint8_t k = 0; k < channel_count; ++k) {
        uint16_t first, second;
        if (!read_word(&first) || !read_word(&second)) return false;
        uint16_t period = first & 0x0FFF;
        uint8_t sample = uint8_t(((first >> 8) & 0xF0) | (second >> 12));
        uint8_t command = uint8_t((second >> 8) & 0x0F);
        uint8_t parameter = uint8_t(second);
        uint16_t note = period;
        if (period != 0 && command != 3 && command != 5) note = note_code(period);
        FarPtr cell = MK_FP(pattern_segment, uint16_t(k * kTrackBytes + row * 4));
        pokew(cell, uint16_t(command << 12 | note));
        pokeb(cell + 2, sample);
        pokeb(cell + 3, parameter);
      }
    }
    uint8_t current[kMaxChannels] = {};
    for (uint8_t k = 0; k < channel_count; ++k) {
      int t = store_track(k);
      if (t < 0) return false;
      current[k] = uint8_t(t);
    }
    for (int q = 0; q < kOrderPositions; ++q)
      if (order_table[q] == p)
        for (int k = 0; k < kMaxChannels; ++k) track_map[k][q] = current[k];
  }
  return true;
}

void read_sample_data() {
  for (int s = 0; s < kSampleCount; ++s) {
    const SampleInfo& info = samples[s];
    uint16_t got = 0;
    if (info.length != 0) {
      FarPtr dst = MK_FP(info.location, 0);
      got = read_bytes(dst, info.length);
      // Bytes the file did not have are silence rather than whatever the block held.
      if (got < info.length) far_fill(dst + got, 0, uint16_t(info.length - got));
    }
    // Bytes not kept (a 1-word sample, the tail of an over-long one) are
    // skipped so that the next sample starts where the file has it.
    if (got == info.length) skip_bytes(sample_file_bytes[s] - info.length);
  }
}

int channels_for_signature(const char* sig) {
  if (memcmp(sig, "M.K.", 4) == 0 || memcmp(sig, "FLT4", 4) == 0) return 4;
  if (memcmp(sig, "8CHN", 4) == 0 || memcmp(sig, "FLT8", 4) == 0) return 8;
  return 0;
}

bool load_body() {
  if (!dos_allocate(kTrackStoreParagraphs, &track_store.seg)) return false;
  if (!dos_allocate(kPatternBufferParagraphs, &pattern_segment)) return false;
  if (!skip_bytes(20)) return false;
  uint32_t sample_paragraphs = 0;
  if (!read_sample_headers(&sample_paragraphs)) return false;

  uint16_t lengths;
  if (!read_word(&lengths)) return false;
  song_length = uint8_t(lengths >> 8);
  restart_position = uint8_t(lengths);
  uint16_t highest = 0;
  for (int q = 0; q < kOrderPositions; q += 2) {
    uint16_t pair;
    if (!read_word(&pair)) return false;
    order_table[q] = uint8_t(pair >> 8);
    order_table[q + 1] = uint8_t(pair);
    if (order_table[q] > highest) highest = order_table[q];
    if (order_table[q + 1] > highest) highest = order_table[q + 1];
  }

  char signature[4];
  uint16_t sig_high, sig_low;
  if (!read_word(&sig_high) || !read_word(&sig_low)) return false;
  signature[0] = char(sig_high >> 8);
  signature[1] = char(sig_high);
  signature[2] = char(sig_low >> 8);
  signature[3] = char(sig_low);
  channel_count = uint8_t(channels_for_signature(signature));
  if (channel_count == 0) return false;

  if (!read_patterns(uint16_t(highest + 1))) return false;
  dos_free(&pattern_segment);
  dos_shrink(track_store.seg, uint16_t(track_count * kTrackParagraphs));

  if (sample_paragraphs > 0xFFFF) return false;
  if (sample_paragraphs != 0) {
    if (!dos_allocate(uint16_t(sample_paragraphs), &sample_block)) return false;
    for (SampleInfo& info : samples) info.location = uint16_t(info.location + sample_block);
  }
  // A file that ends inside the sample data still loads.
  read_sample_data();
  return true;
}

}  // namespace

uint16_t load_module(const char* name, bool (*allocate_working)()) {
  clear_module();
  size_t name_length = strlen(name);
  // The name travels to DOS in the read buffer, which is free until the first read.
  if (name_length >= kReadBufferBytes) {
    load_dos_error = kDosErrorPathNotFound;
    return 1;
  }
  read_buffer = near_alloc(kReadBufferBytes);
  if (read_buffer.is_null()) return 1;
  far_from_near(read_buffer, name, uint16_t(name_length + 1));

  Regs r{};
  r.h.ah = 0x3D;
  r.h.al = 0;
  r.x.ds = read_buffer.seg;
  r.x.dx = read_buffer.off;
  intdos(&r, &r);
  if (dos_failed(r)) {
    load_dos_error = r.x.ax;
    near_free(read_buffer);
    return 1;
  }
  file_handle = r.x.ax;
  read_pos = 0;
  read_count = 0;

  bool loaded = (!allocate_working || allocate_working()) && load_body();
  dos_close(file_handle);
  near_free(read_buffer);
  read_buffer = FarPtr{};
  return loaded ? 0 : 1;
}

void release_module() {
  dos_free(&sample_block);
  dos_free(&pattern_segment);
  dos_free(&track_store.seg);
  track_store = FarPtr{};
}
