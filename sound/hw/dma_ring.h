// The 8237 DMA channels a sound card plays from: the ports of each channel
// on the two controllers, programming a transfer over a buffer, and the
// channel's position. Channels 0-3 (first controller) count bytes; channels
// 5-7 (second controller) move 16-bit words, so their address register takes
// the byte address / 2 and their count is in words. A buffer must not cross
// a 64 KiB physical page (128 KiB on channels 5-7); the callers place theirs
// so that it cannot.
//
//   first controller:  address 2n, count 2n+1, status 08h, mask 0Ah, mode 0Bh,
//                      flip-flop clear 0Ch, master clear 0Dh
//   second controller: address C0h+4(n-4), count C2h+4(n-4), status D0h,
//                      mask D4h, mode D6h, flip-flop clear D8h
//   page registers:    87h 83h 81h 82h (0-3), 8Fh 8Bh 89h 8Ah (4-7)
#pragma once

#include <cstdint>

constexpr uint16_t kDma1Status = 0x08, kDma1Mask = 0x0A, kDma1Mode = 0x0B, kDma1FlipFlop = 0x0C;
constexpr uint16_t kDma1MasterClear = 0x0D;
constexpr uint16_t kDma2Status = 0xD0, kDma2Mask = 0xD4, kDma2Mode = 0xD6, kDma2FlipFlop = 0xD8;

// Mode bits, OR the channel number (AND 3).
constexpr uint8_t kDmaSingleRead = 0x48;    // single transfer, increment, memory to device
constexpr uint8_t kDmaAutoInitRead = 0x58;  // the same, restarting at the end (auto-initialise)

constexpr bool dma_counts_words(uint8_t channel) { return channel >= 4; }
constexpr uint16_t dma_address_port(uint8_t channel) {
  return channel < 4 ? uint16_t(2 * channel) : uint16_t(0xC0 + 4 * (channel - 4));
}
constexpr uint16_t dma_count_port(uint8_t channel) {
  return uint16_t(dma_address_port(channel) + (channel < 4 ? 1 : 2));
}
constexpr uint16_t dma_mask_port(uint8_t channel) { return channel < 4 ? kDma1Mask : kDma2Mask; }
constexpr uint16_t dma_mode_port(uint8_t channel) { return channel < 4 ? kDma1Mode : kDma2Mode; }
constexpr uint16_t dma_flip_flop_port(uint8_t channel) { return channel < 4 ? kDma1FlipFlop : kDma2FlipFlop; }
constexpr uint16_t dma_status_port(uint8_t channel) { return channel < 4 ? kDma1Status : kDma2Status; }
uint16_t dma_page_port(uint8_t channel);

void dma_mask(uint8_t channel);
void dma_unmask(uint8_t channel);

// Masks the channel and programs mode (mode bits OR channel AND 3), address,
// count and page for length_bytes from the 20-bit physical address, leaving
// the channel masked. Returns the address written: the byte address on
// channels 0-3, the word address on 5-7. Run with interrupts disabled.
uint16_t dma_program(uint8_t channel, uint8_t mode, uint32_t physical, uint32_t length_bytes);

// The address of the next transfer: flip-flop cleared, the address register
// read low byte then high byte (a word address on channels 5-7).
uint16_t dma_current_address(uint8_t channel);
