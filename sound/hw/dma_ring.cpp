// Programming and reading an 8237 channel.
#include "sound/hw/dma_ring.h"

#include "platform/platform.h"

namespace {
// Drives one 8237 channel through its ports. dma_program loads a transfer and leaves the channel
// masked, so dma_unmask must follow before anything plays; dma_current_address then reads the
// position. The 16-bit registers are reached through 8-bit ports in two halves, so the flip-flop
// is cleared first to make the low byte come first.
constexpr uint8_t kPagePort[8] = {0x87, 0x83, 0x81, 0x82, 0x8F, 0x8B, 0x89, 0x8A};
}  // namespace

uint16_t dma_page_port(uint8_t channel) { return kPagePort[channel & 7]; }

void dma_mask(uint8_t channel) { outportb(dma_mask_port(channel), uint8_t((channel & 3) | 4)); }
void dma_unmask(uint8_t channel) { outportb(dma_mask_port(channel), uint8_t(channel & 3)); }

uint16_t dma_program(uint8_t channel, uint8_t mode, uint32_t physical, uint32_t length_bytes) {
  bool words = dma_counts_words(channel);
  uint16_t address = uint16_t(words ? physical >> 1 : physical);
  // The 8237 stops one past its count, hence the - 1: 4096 bytes give 4095 on channel 1, 2047 on
  // channel 5.
  uint16_t count = uint16_t((words ? length_bytes / 2 : length_bytes) - 1);
  uint8_t page = uint8_t(physical >> 16);
  dma_mask(channel);
  outportb(dma_mode_port(channel), uint8_t(mode | (channel & 3)));
  outportb(dma_flip_flop_port(channel), 0);
  outportb(dma_address_port(channel), uint8_t(address));
  outportb(dma_address_port(channel), uint8_t(address >> 8));
  outportb(dma_count_port(channel), uint8_t(count));
  outportb(dma_count_port(channel), uint8_t(count >> 8));
  outportb(dma_page_port(channel), page);
  return address;
}

uint16_t dma_current_address(uint8_t channel) {
  uint16_t port = dma_address_port(channel);
  outportb(dma_flip_flop_port(channel), 0);
  uint8_t low = inportb(port);
  uint8_t high = inportb(port);
  return uint16_t(low | (high << 8));
}
