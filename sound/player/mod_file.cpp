// Reading a MOD file through DOS for the loaders: the read buffer, the
// header records and the patterns as de-duplicated tracks.
#include "sound/player/mod_file.h"

#include <cstring>

#include "platform/dos_lib.h"

namespace {

constexpr uint16_t kReadBufferBytes = 256;
constexpr uint8_t kMaxTracks = 255;  // the track count is 8 bits wide
constexpr uint16_t kDosErrorPathNotFound = 0x03;

uint16_t file_handle;
FarPtr read_buffer;
uint16_t read_pos;    // wraps to 0 after 256, which asks for the next DOS read
uint16_t read_count;  // bytes the last DOS read delivered

bool dos_failed(const Regs& r) { return (r.x.flags & CARRY_FLAG) != 0; }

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

// Stores track k of the pattern buffer once; returns its number, or -1 when
// the store already holds the most tracks an 8-bit count can number.
int store_track(FarPtr pattern_buffer, uint8_t k, const ModTrackTarget& target) {
  uint8_t candidate[kModTrackBytes];
  uint8_t stored[kModTrackBytes];
  far_to_near(candidate, pattern_buffer + k * kModTrackBytes, kModTrackBytes);
  uint8_t& count = *target.count;
  for (int t = 0; t < count; ++t) {
    far_to_near(stored, target.store + t * kModTrackBytes, kModTrackBytes);
    if (memcmp(candidate, stored, kModTrackBytes) == 0) return t;
  }
  // More distinct tracks than the count can hold: fail the load rather than wrap the count.
  if (count == kMaxTracks) return -1;
  far_from_near(target.store + count * kModTrackBytes, candidate, kModTrackBytes);
  return count++;
}

bool read_sample_header(ModSampleHeader* h) {
  uint16_t length_words, tune_volume, loop_start_words, loop_length_words;
  if (!mod_skip_bytes(22) || !mod_read_word(&length_words) || !mod_read_word(&tune_volume) ||
      !mod_read_word(&loop_start_words) || !mod_read_word(&loop_length_words))
    return false;
  h->file_bytes = uint32_t(length_words) * 2;
  uint32_t length = length_words <= 1 ? 0 : h->file_bytes;
  if (length > kModMaxSampleBytes) length = kModMaxSampleBytes;
  h->length = uint16_t(length);
  h->finetune = uint8_t((tune_volume >> 8) & 0x0F);
  h->volume = uint8_t(tune_volume) > 64 ? 64 : uint8_t(tune_volume);
  uint32_t loop_start = uint32_t(loop_start_words) * 2;
  uint32_t loop_length = uint32_t(loop_length_words) * 2;
  // A loop reaching past the sample's data is cut at its end, or dropped when none of it is left.
  if (loop_start >= length) {
    loop_start = 0;
    loop_length = 0;
  } else if (loop_start + loop_length > length) {
    loop_length = length - loop_start;
  }
  h->loop_start = uint16_t(loop_start);
  h->loop_length = uint16_t(loop_length);
  return true;
}

}  // namespace

bool mod_dos_allocate(uint16_t paragraphs, uint16_t* segment) {
  Regs r{};
  r.h.ah = 0x48;
  r.x.bx = paragraphs;
  intdos(&r, &r);
  if (dos_failed(r)) return false;
  *segment = r.x.ax;
  return true;
}

void mod_dos_free(uint16_t* segment) {
  if (*segment == 0) return;
  Regs r{};
  r.h.ah = 0x49;
  r.x.es = *segment;
  intdos(&r, &r);
  *segment = 0;
}

void mod_dos_shrink(uint16_t segment, uint16_t paragraphs) {
  Regs r{};
  r.h.ah = 0x4A;
  r.x.es = segment;
  r.x.bx = paragraphs;
  intdos(&r, &r);
}

bool mod_file_open(const char* name, uint16_t* dos_error) {
  *dos_error = 0;
  size_t name_length = strlen(name);
  // The name travels to DOS in the read buffer, which is free until the first read.
  if (name_length >= kReadBufferBytes) {
    *dos_error = kDosErrorPathNotFound;
    return false;
  }
  read_buffer = near_alloc(kReadBufferBytes);
  if (read_buffer.is_null()) return false;
  far_from_near(read_buffer, name, uint16_t(name_length + 1));

  Regs r{};
  r.h.ah = 0x3D;
  r.h.al = 0;
  r.x.ds = read_buffer.seg;
  r.x.dx = read_buffer.off;
  intdos(&r, &r);
  if (dos_failed(r)) {
    *dos_error = r.x.ax;
    near_free(read_buffer);
    read_buffer = FarPtr{};
    return false;
  }
  file_handle = r.x.ax;
  read_pos = 0;
  read_count = 0;
  return true;
}

void mod_file_close() {
  Regs r{};
  r.h.ah = 0x3E;
  r.x.bx = file_handle;
  intdos(&r, &r);
  near_free(read_buffer);
  read_buffer = FarPtr{};
}

uint16_t mod_file_handle() { return file_handle; }

uint16_t mod_read_bytes(FarPtr dst, uint16_t count) {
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

bool mod_read_word(uint16_t* value) {
  if (read_pos == 0) refill_read_buffer();
  if (read_pos >= read_count) return false;
  uint8_t high = read_buffer[read_pos];
  // A file of odd length leaves one byte; its partner reads as 0.
  uint8_t low = read_pos + 1 < read_count ? uint8_t(read_buffer[uint16_t(read_pos + 1)]) : 0;
  read_pos = uint16_t((read_pos + 2) & (kReadBufferBytes - 1));
  *value = uint16_t(high << 8 | low);
  return true;
}

bool mod_skip_bytes(uint32_t count) {
  while (count > 0) {
    uint16_t chunk = count > 0x8000 ? 0x8000 : uint16_t(count);
    if (mod_read_bytes(FarPtr{}, chunk) != chunk) return false;
    count -= chunk;
  }
  return true;
}

void mod_unread_buffer() {
  // Position 0 means the buffer was used up (or never filled).
  uint16_t unread = read_pos == 0 || read_pos >= read_count ? 0 : uint16_t(read_count - read_pos);
  read_pos = 0;
  read_count = 0;
  if (unread == 0) return;
  Regs r{};
  r.x.ax = 0x4201;  // move from the current position
  r.x.bx = file_handle;
  r.x.cx = 0xFFFF;  // -unread as a 32-bit offset in CX:DX
  r.x.dx = uint16_t(-int(unread));
  intdos(&r, &r);
}

bool mod_read_header(ModHeader* header) {
  if (!mod_skip_bytes(20)) return false;
  for (ModSampleHeader& h : header->samples)
    if (!read_sample_header(&h)) return false;

  uint16_t lengths;
  if (!mod_read_word(&lengths)) return false;
  header->song_length = uint8_t(lengths >> 8);
  header->restart_position = uint8_t(lengths);
  uint16_t highest = 0;
  for (int q = 0; q < kModOrderPositions; q += 2) {
    uint16_t pair;
    if (!mod_read_word(&pair)) return false;
    header->order_table[q] = uint8_t(pair >> 8);
    header->order_table[q + 1] = uint8_t(pair);
    if (header->order_table[q] > highest) highest = header->order_table[q];
    if (header->order_table[q + 1] > highest) highest = header->order_table[q + 1];
  }
  header->pattern_count = uint16_t(highest + 1);

  uint16_t sig_high, sig_low;
  if (!mod_read_word(&sig_high) || !mod_read_word(&sig_low)) return false;
  header->signature[0] = char(sig_high >> 8);
  header->signature[1] = char(sig_high);
  header->signature[2] = char(sig_low >> 8);
  header->signature[3] = char(sig_low);
  return true;
}

int mod_channels_for_signature(const char signature[4], bool wide) {
  if (memcmp(signature, "M.K.", 4) == 0 || memcmp(signature, "FLT4", 4) == 0) return 4;
  if (memcmp(signature, "8CHN", 4) == 0 || memcmp(signature, "FLT8", 4) == 0) return 8;
  if (wide && memcmp(signature, "OCTA", 4) == 0) return 8;
  if (wide && memcmp(signature, "6CHN", 4) == 0) return 6;
  return 0;
}

bool mod_read_patterns(const ModHeader& header, uint8_t channels, FarPtr pattern_buffer, const ModTrackTarget& target) {
  for (uint16_t p = 0; p < header.pattern_count; ++p) {
    far_fill(pattern_buffer, 0, kModChannelsMax * kModTrackBytes);
    for (uint16_t row = 0; row < kModRows; ++row) {
      for (uint8_t k = 0; k < channels; ++k) {
        uint16_t first, second;
        if (!mod_read_word(&first) || !mod_read_word(&second)) return false;
        const uint8_t file_cell[4] = {uint8_t(first >> 8), uint8_t(first), uint8_t(second >> 8), uint8_t(second)};
        target.keep_cell(pattern_buffer + (k * kModTrackBytes + row * 4), file_cell);
      }
    }
    uint8_t current[kModChannelsMax] = {};
    for (uint8_t k = 0; k < channels; ++k) {
      int t = store_track(pattern_buffer, k, target);
      if (t < 0) return false;
      current[k] = uint8_t(t);
    }
    for (int q = 0; q < kModOrderPositions; ++q)
      if (header.order_table[q] == p)
        for (int k = 0; k < kModChannelsMax; ++k) target.map[k][q] = current[k];
  }
  return true;
}
