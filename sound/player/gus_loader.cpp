// The UltraSound driver's module loader: tracks hold the cells as they stand
// in the file, and the samples go to card memory, each on a 32-byte
// boundary and followed by a copy of its last byte for the card's
// interpolation, by programmed I/O or by DMA.
#include <cstring>

#include "sound/player/gus_voice.h"
#include "sound/player/mod_file.h"

uint8_t gus_channel_count = 4;
uint8_t gus_song_length = 0;
uint8_t gus_restart_position = 0;
uint8_t gus_start_position = 0;
uint8_t gus_track_count = 0;
uint8_t gus_track_map[kGusChannels][kGusOrderPositions];
FarPtr gus_track_store;
GusSample gus_samples[kGusSamples];
uint32_t gus_card_memory_next = 0;
uint16_t gus_load_dos_error = 0;
uint16_t gus_port = 0x240;
uint8_t gus_dma = 1;
void (*gus_reset_card_hook)() = nullptr;

namespace {

// GF1 ports, from gus_port.
constexpr uint16_t kIrqStatus = 0x006;
constexpr uint16_t kRegisterSelect = 0x103;
constexpr uint16_t kDataWord = 0x104;
constexpr uint16_t kDataHigh = 0x105;
constexpr uint16_t kDramData = 0x107;

// GF1 global registers.
constexpr uint8_t kDmaControl = 0x41;
constexpr uint8_t kDmaAddress = 0x42;  // card address bits 19..4
constexpr uint8_t kDramAddressLow = 0x43;
constexpr uint8_t kDramAddressHigh = 0x44;

// DMA control: start, terminal-count interrupt, 16-bit channel, sign flip.
constexpr uint8_t kDmaStartWithIrq = 0x21;
constexpr uint8_t kDmaChannel16 = 0x04;
constexpr uint8_t kDmaFlipSign = 0x80;

// 8237 ports of the two controllers.
struct DmaPorts {
  uint16_t status, mask, mode, flip_flop;
};
constexpr DmaPorts kDma8{0x08, 0x0A, 0x0B, 0x0C};
constexpr DmaPorts kDma16{0xD0, 0xD4, 0xD6, 0xD8};
constexpr uint16_t kDma8MasterClear = 0x0D;
constexpr uint16_t kDmaAddressPort[8] = {0x00, 0x02, 0x04, 0x06, 0, 0xC4, 0xC8, 0xCC};
constexpr uint16_t kDmaCountPort[8] = {0x01, 0x03, 0x05, 0x07, 0, 0xC6, 0xCA, 0xCE};
constexpr uint16_t kDmaPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0, 0x8B, 0x89, 0x8A};
constexpr uint8_t kDmaMaskOn = 0x04;
constexpr uint8_t kDmaModeSingleRead = 0x48;  // single transfer, increment, memory to card

constexpr uint32_t kTerminalCountPolls = 8388607;
// A 16-bit DMA transfer stays inside one 256 KiB bank of card memory.
constexpr uint32_t kCardBankBytes = 0x40000;
// Card addresses are 20 bits wide.
constexpr uint32_t kCardAddressLimit = 0x100000;
constexpr uint32_t kSampleAlign = 32;

constexpr uint16_t kTransferBlockParagraphs = 0x2000;  // 128 KiB, so that a 64 KiB page lies inside

uint16_t pattern_segment;
uint16_t transfer_segment;  // the 128 KiB block; the buffer is its first 64 KiB-aligned part
ModHeader header;
// Set when a DMA transfer never reached terminal count: the rest of the
// load goes by programmed I/O.
bool dma_gave_up;

uint16_t port_at(uint16_t offset) { return uint16_t(gus_port + offset); }

void write8(uint8_t reg, uint8_t value) {
  outportb(port_at(kRegisterSelect), reg);
  outportb(port_at(kDataHigh), value);
}

void write16(uint8_t reg, uint16_t value) {
  outportb(port_at(kRegisterSelect), reg);
  outport(port_at(kDataWord), value);
}

uint8_t read8(uint8_t reg) {
  outportb(port_at(kRegisterSelect), reg);
  return inportb(port_at(kDataHigh));
}

void poke_card(uint32_t address, uint8_t value) {
  write16(kDramAddressLow, uint16_t(address));
  write8(kDramAddressHigh, uint8_t((address >> 16) & 0x0F));
  outportb(port_at(kDramData), value);
}

void upload_by_io(FarPtr buffer, uint16_t words, uint32_t address, uint8_t flip_sign) {
  const uint8_t flip = flip_sign ? 0x80 : 0x00;
  uint8_t last = 0;
  for (uint16_t i = 0; i < words; ++i) {
    disable();
    poke_card(address++, uint8_t(buffer[uint16_t(2 * i)] ^ flip));
    last = uint8_t(buffer[uint16_t(2 * i + 1)] ^ flip);
    poke_card(address++, last);
    enable();
  }
  disable();
  poke_card(address, last);
  enable();
  gus_card_memory_next = address + 1;
}

bool sixteen_bit_channel() { return gus_dma >= 5; }

void clear_card_dma() {
  read8(kDmaControl);
  inportb(port_at(kIrqStatus));
  if (!sixteen_bit_channel()) outportb(kDma8MasterClear, 0);
}

// One transfer of bytes (even) from buffer to the card at address; false
// when terminal count never came.
bool dma_transfer(FarPtr buffer, uint32_t bytes, uint32_t address, uint8_t flip_sign) {
  const uint8_t channel = gus_dma;
  const uint8_t select = uint8_t(channel & 3);
  const bool wide = sixteen_bit_channel();
  const DmaPorts& ports = wide ? kDma16 : kDma8;
  const uint32_t linear = far_linear(buffer);
  const uint16_t base = wide ? uint16_t(linear >> 1) : uint16_t(linear);
  const uint16_t count = uint16_t((wide ? bytes / 2 : bytes) - 1);
  const uint8_t page = uint8_t(linear >> 16) & (wide ? 0xFE : 0xFF);

  outportb(ports.mask, uint8_t(kDmaMaskOn | select));
  outportb(ports.mode, uint8_t(kDmaModeSingleRead | select));
  outportb(ports.flip_flop, 0);
  outportb(kDmaAddressPort[channel], uint8_t(base));
  outportb(kDmaAddressPort[channel], uint8_t(base >> 8));
  outportb(kDmaCountPort[channel], uint8_t(count));
  outportb(kDmaCountPort[channel], uint8_t(count >> 8));
  outportb(kDmaPagePort[channel], page);
  outportb(ports.mask, select);

  uint16_t start = uint16_t(address >> 4);
  // A 16-bit channel addresses the card in words within its 256 KiB bank.
  if (wide) start = uint16_t((start & 0xC000) | ((start & 0x3FFF) >> 1));
  write16(kDmaAddress, start);
  write8(kDmaControl, uint8_t(kDmaStartWithIrq | (wide ? kDmaChannel16 : 0) | (flip_sign ? kDmaFlipSign : 0)));

  bool done = false;
  for (uint32_t polls = 0; polls < kTerminalCountPolls && !done; ++polls)
    done = (inportb(ports.status) & (1 << select)) != 0;
  clear_card_dma();
  return done;
}

bool upload_by_dma(FarPtr buffer, uint16_t words, uint32_t address, uint8_t flip_sign) {
  clear_card_dma();
  const uint32_t bytes = uint32_t(words) * 2;
  uint32_t first = 0;
  const uint32_t bank_end = (address / kCardBankBytes + 1) * kCardBankBytes;
  if (address + bytes + 2 > bank_end) first = bank_end - address;
  if (first != 0 && !dma_transfer(buffer, first, address, flip_sign)) return false;
  // The two bytes after the end repeat the last one; only the last transfer
  // carries them, so that the first part ends exactly at the bank's end
  // instead of wrapping to the bank's start.
  const uint8_t last = buffer[uint16_t(bytes - 1)];
  buffer[uint16_t(bytes)] = last;
  buffer[uint16_t(bytes + 1)] = last;
  if (!dma_transfer(buffer + int(first), bytes - first + 2, address + first, flip_sign)) return false;
  gus_card_memory_next = address + bytes + 2;
  return true;
}

void keep_file_cell(FarPtr cell, const uint8_t file_cell[4]) {
  for (uint16_t i = 0; i < 4; ++i) cell[i] = file_cell[i];
}

void free_working() {
  mod_dos_free(&pattern_segment);
  mod_dos_free(&transfer_segment);
}

void clear_module() {
  gus_channel_count = 4;
  gus_song_length = 0;
  gus_track_count = 0;
  memset(gus_track_map, 0, sizeof gus_track_map);
  memset(gus_samples, 0, sizeof gus_samples);
  gus_card_memory_next = 0;
  gus_load_dos_error = 0;
}

// One DOS read of up to count bytes into dst; returns how many came.
uint16_t read_direct(FarPtr dst, uint16_t count) {
  Regs r{};
  r.h.ah = 0x3F;
  r.x.bx = mod_file_handle();
  r.x.cx = count;
  r.x.ds = dst.seg;
  r.x.dx = dst.off;
  intdos(&r, &r);
  return (r.x.flags & CARRY_FLAG) ? 0 : r.x.ax;
}

void skip_direct(uint32_t count) {
  if (count == 0) return;
  Regs r{};
  r.x.ax = 0x4201;  // from the current position
  r.x.bx = mod_file_handle();
  r.x.cx = uint16_t(count >> 16);
  r.x.dx = uint16_t(count);
  intdos(&r, &r);
}

bool upload_samples() {
  mod_unread_buffer();
  if (!mod_dos_allocate(kTransferBlockParagraphs, &transfer_segment)) return false;
  // From the first 64 KiB boundary inside the block, a DMA page of its own.
  const FarPtr buffer = MK_FP(uint16_t((transfer_segment + 0x0FFF) & 0xF000), 0);
  gus_card_memory_next = 0;
  for (int s = 0; s < kGusSamples; ++s) {
    const ModSampleHeader& h = header.samples[s];
    GusSample& sample = gus_samples[s];
    if (h.length == 0) {
      skip_direct(h.file_bytes);
      continue;
    }
    const uint32_t address = (gus_card_memory_next + kSampleAlign - 1) & ~(kSampleAlign - 1);
    // Beyond the card's 20-bit addresses it would wrap onto the first
    // samples: such a sample is left out and plays nothing.
    if (address + h.length + 2 > kCardAddressLimit) {
      sample.length = sample.loop_start = sample.loop_length = 0;
      skip_direct(h.file_bytes);
      continue;
    }
    sample.location = address;
    const uint16_t got = read_direct(buffer, h.length);
    // Bytes the file did not have are silence rather than what the buffer held.
    if (got < h.length)
      far_fill(buffer + got, 0, uint16_t(h.length - got));
    else
      skip_direct(h.file_bytes - h.length);
    gus_upload_sample(buffer, uint16_t(h.length / 2), address, 0);
  }
  return true;
}

bool load_body() {
  if (!mod_dos_allocate(kModTrackStoreParagraphs, &gus_track_store.seg)) return false;
  if (!mod_dos_allocate(kModPatternBufferParagraphs, &pattern_segment)) return false;
  if (!mod_read_header(&header)) return false;
  for (int s = 0; s < kGusSamples; ++s) {
    const ModSampleHeader& h = header.samples[s];
    gus_samples[s] = GusSample{h.length, h.volume, h.finetune, h.loop_start, h.loop_length, 0};
  }
  gus_song_length = header.song_length;
  gus_restart_position = header.restart_position;
  const int channels = mod_channels_for_signature(header.signature, true);
  if (channels == 0) return false;
  gus_channel_count = uint8_t(channels);

  const ModTrackTarget target{gus_track_store, &gus_track_count, gus_track_map, keep_file_cell};
  if (!mod_read_patterns(header, gus_channel_count, MK_FP(pattern_segment, 0), target)) return false;
  mod_dos_free(&pattern_segment);
  mod_dos_shrink(gus_track_store.seg, uint16_t(gus_track_count * kModTrackParagraphs));

  if (gus_reset_card_hook) gus_reset_card_hook();
  // A file that ends inside the sample data still loads.
  return upload_samples();
}

}  // namespace

void gus_upload_sample(FarPtr buffer, uint16_t words, uint32_t address, uint8_t flip_sign) {
  if (words == 0) return;
  // Channel 4 cascades the first controller and carries no transfers.
  if (gus_dma != 0 && gus_dma != 4 && !dma_gave_up) {
    if (upload_by_dma(buffer, words, address, flip_sign)) return;
    // The card never took the bytes: this DMA channel does not reach it.
    dma_gave_up = true;
  }
  upload_by_io(buffer, words, address, flip_sign);
}

uint16_t gus_load_module(const char* name) {
  clear_module();
  dma_gave_up = false;
  if (!mod_file_open(name, &gus_load_dos_error)) return 1;
  const bool loaded = load_body();
  free_working();
  mod_file_close();
  // A file that did not load leaves no tracks behind, which play would take
  // for a module.
  if (!loaded) {
    mod_dos_free(&gus_track_store.seg);
    gus_track_store = FarPtr{};
  }
  return loaded ? 0 : 1;
}

void gus_release_module() {
  free_working();
  mod_dos_free(&gus_track_store.seg);
  gus_track_store = FarPtr{};
  clear_module();
  memset(gus_voices, 0, sizeof gus_voices);
  gus_song = GusSong{};
}
