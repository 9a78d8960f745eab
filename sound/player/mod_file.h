// Reading a MOD file through DOS, as every driver's loader does: the file
// through a 256-byte read buffer, the header's records (sample headers, song
// length, order table, signature), and the patterns cut into de-duplicated
// 256-byte tracks with a map per channel. What a loader keeps in a cell and
// where its samples go is its own.
#pragma once

#include <cstdint>

#include "platform/platform.h"

constexpr int kModSamples = 31;
constexpr int kModOrderPositions = 128;
constexpr int kModChannelsMax = 8;
constexpr int kModRows = 64;
constexpr uint16_t kModTrackBytes = 256;
constexpr uint16_t kModTrackParagraphs = kModTrackBytes / 16;
constexpr uint16_t kModTrackStoreParagraphs = 0x1000;   // 256 tracks
constexpr uint16_t kModPatternBufferParagraphs = 0x80;  // eight tracks side by side
// Offsets within a sample are 16 bits wide: a longer sample keeps its first 65,534 bytes.
constexpr uint16_t kModMaxSampleBytes = 65534;

// A sample header as the loaders use it, in bytes.
struct ModSampleHeader {
  uint32_t file_bytes;   // the header's length: how many bytes the file holds for it
  uint16_t length;       // bytes kept: 0 for 0 or 1 word, at most 65,534
  uint8_t finetune;      // low nibble of the header byte
  uint8_t volume;        // 0..64
  uint16_t loop_start;   // within the kept bytes; 0 with loop_length 0 when none is left
  uint16_t loop_length;  // cut at the end of the kept bytes
};

struct ModHeader {
  ModSampleHeader samples[kModSamples];
  uint8_t song_length;
  uint8_t restart_position;
  uint8_t order_table[kModOrderPositions];
  uint16_t pattern_count;  // highest order-table entry + 1
  char signature[4];
};

// DOS memory blocks (int 21h 48h, 49h, 4Ah). Freeing a 0 segment does nothing.
bool mod_dos_allocate(uint16_t paragraphs, uint16_t* segment);
void mod_dos_free(uint16_t* segment);
void mod_dos_shrink(uint16_t segment, uint16_t paragraphs);

// Opens the file read-only with a fresh read buffer. On failure *dos_error
// is the DOS error code (0 when the read buffer could not be had) and
// nothing stays allocated.
bool mod_file_open(const char* name, uint16_t* dos_error);
// Closes the file and gives the read buffer back.
void mod_file_close();
uint16_t mod_file_handle();

// A big-endian word; fails at the end of the file.
bool mod_read_word(uint16_t* value);
// Up to count bytes to dst (a null dst skips them); returns how many the file still had.
uint16_t mod_read_bytes(FarPtr dst, uint16_t count);
bool mod_skip_bytes(uint32_t count);
// Sets the file position back over what the read buffer still holds unread,
// so that direct DOS reads go on just after the last byte taken from it.
void mod_unread_buffer();

// Title, sample headers, song length and restart, order table, signature.
// Fails when the file ends first.
bool mod_read_header(ModHeader* header);

// The channel count a signature stands for in a loader that accepts the
// six- and eight-channel variants too (wide) or not; 0 = rejected.
int mod_channels_for_signature(const char signature[4], bool wide);

// Where the patterns go: the track store (256 tracks of room), its count,
// the eight channels' maps, and how a cell of the file (4 bytes) is kept.
struct ModTrackTarget {
  FarPtr store;
  uint8_t* count;
  uint8_t (*map)[kModOrderPositions];
  void (*keep_cell)(FarPtr cell, const uint8_t file_cell[4]);
};

// Reads all patterns (channels cells per row) into tracks through the
// pattern buffer (8 x 256 bytes). Fails when the file ends inside them or
// more distinct tracks than an 8-bit count can number would be needed.
bool mod_read_patterns(const ModHeader& header, uint8_t channels, FarPtr pattern_buffer, const ModTrackTarget& target);
